/*
 * Sets up the whole window in its constructor: frameless stay-on-top flags, geometry and a black
 * palette with white text.
 */
#include "app/controls/SplashWindow.h"

#include <QPalette>

#include "app/platform/AttributedString.h"

SplashWindow::SplashWindow(const QRect& contentRect, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  // Qt::Window makes this a top-level window even with a parent, so the rectangle is in screen
  // coordinates.
  setGeometry(contentRect);
  // The dark appearance: light text on black.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, vr::colors::black());
  pal.setColor(QPalette::WindowText, vr::colors::white());
  pal.setColor(QPalette::Base, vr::colors::black());
  pal.setColor(QPalette::Text, vr::colors::white());
  setPalette(pal);
  setAutoFillBackground(true);
  setWindowOpacity(1.0);
  setWindowTitle(QString());
}
