/*
 * Shows a frameless window centred over a parent, with an overlay that blocks the parent's mouse
 * input. Closing goes through a flag: closeWindow() sets it around close(), and closeEvent()
 * refuses a close that arrives without it. The overlays outlive the close until removeOverlays()
 * is called.
 */
#include "app/controls/coreWindow.h"

#include <QCloseEvent>

#include "app/controls/ViewTransparent.h"
#include "app/platform/AttributedString.h"

namespace {
// QPointer turns null when the window is destroyed; showWindow() then shows without a parent or
// overlay.
QPointer<QWidget> mainWindowForReports;
}

coreWindow::coreWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  closeButton_ = new QPushButton(this);
  closeButton_->hide();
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

void coreWindow::showWindow() {
  closeButton_->setFocus();
  showWindowOnWindow(applicationMainWindow());
}

void coreWindow::showWindowOnWindow(QWidget* parent) {
  if (parent) {
    // Each call adds one more overlay, sized to the parent at this moment; the parent owns it.
    auto* overlay = new ViewTransparent(parent);
    overlay->setGeometry(0, 0, parent->width(), parent->height());
    overlay->raise();
    overlay->show();
    overlays_.emplace_back(overlay);
    // A child window stays above its parent; the level is the normal one.
    const Qt::WindowFlags flags = windowFlags() & ~Qt::WindowStaysOnTopHint;
    // Qt::Window keeps this a separate window instead of embedding it in the parent. setParent()
    // also hides the widget, so show() must follow.
    setParent(parent, flags | Qt::Window);
    const QPoint centre = parent->geometry().center();
    // For a parent at (100, 100) sized 800 by 600, the centre is (499, 399); a 400 by 200 window
    // moves to (299, 299).
    move(centre.x() - width() / 2, centre.y() - height() / 2);
  }
  show();
  raise();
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
