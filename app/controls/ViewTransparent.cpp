#include "app/controls/ViewTransparent.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

bool isKeyboardEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

}  // namespace

ViewTransparent::ViewTransparent(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Keys go to the focused control of a window, which may be one beneath
  // the overlay: they are stopped on their way there.
  if (qApp) qApp->installEventFilter(this);
}

ViewTransparent::~ViewTransparent() {
  if (qApp) qApp->removeEventFilter(this);
}

bool ViewTransparent::covers(const QWidget* widget) const {
  const QWidget* covered = parentWidget();
  // isAncestorOf stays inside one window: the report windows above the
  // overlay, and dialogs, are windows of their own and not covered.
  return covered && widget && widget != this && (widget == covered || covered->isAncestorOf(widget));
}

bool ViewTransparent::eventFilter(QObject* watched, QEvent* event) {
  if (isVisible() && isKeyboardEvent(event->type()) && watched->isWidgetType() &&
      covers(static_cast<QWidget*>(watched))) {
    event->accept();
    return true;
  }
  return false;
}

bool ViewTransparent::event(QEvent* event) {
  // Its own keys (Tab among them) do nothing, so the focus cannot move on
  // to a covered control.
  if (isKeyboardEvent(event->type())) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void ViewTransparent::showEvent(QShowEvent* event) {
  // The focus leaves a covered control.
  const QWidget* focused = parentWidget() ? parentWidget()->window()->focusWidget() : nullptr;
  if (focused && covers(focused)) setFocus(Qt::OtherFocusReason);
  QWidget::showEvent(event);
}

// Draws nothing: the covered views stay visible.
void ViewTransparent::paintEvent(QPaintEvent*) {}

// QWidget's default handler ignores a press, which would send it up to the parent widget.
void ViewTransparent::mousePressEvent(QMouseEvent* event) { event->accept(); }
void ViewTransparent::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void ViewTransparent::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void ViewTransparent::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void ViewTransparent::enterEvent(QEnterEvent* event) { event->accept(); }
void ViewTransparent::leaveEvent(QEvent* event) { event->accept(); }
// An unaccepted wheel event would go on to the parent and could scroll it.
void ViewTransparent::wheelEvent(QWheelEvent* event) { event->accept(); }
