/*
 * Covers its parent invisibly by painting nothing and accepting the mouse events it receives, so
 * that Qt does not pass them on to the parent.
 */
#include "app/controls/ViewTransparent.h"

#include <QMouseEvent>
#include <QWheelEvent>

ViewTransparent::ViewTransparent(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, move events would arrive only while a button is held.
  setMouseTracking(true);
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
