#include "app/controls/coreWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>

#include "app/controls/ViewTransparent.h"
#include "app/platform/AttributedString.h"
#include "app/platform/WindowPlacement.h"

namespace {
QPointer<QWidget> mainWindowForReports;
// The frame: the main window's header colour.
const QColor kFrameColour(0x8d, 0xa2, 0xbb);
constexpr int kFrameWidth = 2;
}  // namespace

// A dialog of its parent for the window system: the window manager keeps it
// above that window (transient for it) and, as it is modal for it, gives it
// the focus when that window is clicked.
coreWindow::coreWindow(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  closeButton_ = new QPushButton(this);
  closeButton_->hide();
  setWindowModality(Qt::WindowModal);
  awakeFromNib();
}

void coreWindow::awakeFromNib() {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, vr::colors::white());
  setPalette(pal);
  setAutoFillBackground(true);
  // No title bar and no window buttons; without a frame the window cannot be
  // dragged either.
  setWindowFlags((windowFlags() & ~(Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                    Qt::WindowMaximizeButtonHint | Qt::WindowTitleHint)) |
                 Qt::FramelessWindowHint);
  setWindowTitle(QString());
}

void coreWindow::setApplicationMainWindow(QWidget* window) { mainWindowForReports = window; }
QWidget* coreWindow::applicationMainWindow() { return mainWindowForReports.data(); }
QColor coreWindow::frameColour() { return kFrameColour; }

void coreWindow::showWindow() {
  closeButton_->setFocus();
  showWindowOnWindow(applicationMainWindow());
}

void coreWindow::showWindowOnWindow(QWidget* parent) {
  if (parent) {
    auto* overlay = new ViewTransparent(parent);
    overlay->setGeometry(0, 0, parent->width(), parent->height());
    overlay->raise();
    overlay->show();
    overlays_.emplace_back(overlay);
    // A child window stays above its parent; the level is the normal one.
    const Qt::WindowFlags flags = windowFlags() & ~Qt::WindowStaysOnTopHint;
    setParent(parent, flags | Qt::Dialog);
    setWindowModality(Qt::WindowModal);
    centreOver(parent);
  }
  show();
  raise();
}

void coreWindow::centreOver(const QWidget* other) {
  const QPoint centre = other ? other->frameGeometry().center() : vr::availableAreaAt(QPoint()).center();
  vr::placeCentredInsideScreen(this, centre);
}

void coreWindow::closeWindow() {
  closing_ = true;
  close();
  closing_ = false;
}

void coreWindow::removeOverlays() {
  for (auto& overlay : overlays_) {
    // The pointer is null if the parent has already deleted its overlay.
    if (overlay) overlay->deleteLater();
  }
  overlays_.clear();
}

void coreWindow::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
  } else {
    performClose();
    event->ignore();
  }
}

void coreWindow::showEvent(QShowEvent* event) {
  if (QWidget* below = parentWidget() ? parentWidget()->window() : nullptr) {
    watched_ = below;
    below->installEventFilter(this);
  }
  QWidget::showEvent(event);
}

void coreWindow::hideEvent(QHideEvent* event) {
  if (watched_) watched_->removeEventFilter(this);
  watched_ = nullptr;
  QWidget::hideEvent(event);
}

bool coreWindow::eventFilter(QObject* watched, QEvent* event) {
  // The window beneath became active (a click on it, or the window system
  // gave it the focus back after a panel): the focus comes back here, where
  // the user's input is awaited.
  if (watched == watched_ && event->type() == QEvent::WindowActivate && isVisible()) {
    QMetaObject::invokeMethod(
        this, [self = QPointer<coreWindow>(this)]() {
          if (self && self->isVisible() && !self->isActiveWindow()) {
            self->raise();
            self->activateWindow();
          }
        },
        Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void coreWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && closeAction_) {
    event->accept();
    closeAction_();
    return;
  }
  QWidget::keyPressEvent(event);
}

void coreWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kFrameColour);
  const QRect r = rect();
  painter.drawRect(r.left(), r.top(), r.width(), kFrameWidth);
  painter.drawRect(r.left(), r.bottom() - kFrameWidth + 1, r.width(), kFrameWidth);
  painter.drawRect(r.left(), r.top(), kFrameWidth, r.height());
  painter.drawRect(r.right() - kFrameWidth + 1, r.top(), kFrameWidth, r.height());
}
