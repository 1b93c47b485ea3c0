#pragma once
// The borderless black start-up window, kept above ordinary windows.

#include <QWidget>

class SplashWindow : public QWidget {
 public:
  // Whatever frame style a layout asks for, the window is borderless.
  explicit SplashWindow(const QRect& contentRect, QWidget* parent = nullptr);

  // The modal-panel level: above ordinary windows.
  static constexpr int kWindowLevel = 8;
  int level() const { return kWindowLevel; }
  bool isBorderless() const { return windowFlags().testFlag(Qt::FramelessWindowHint); }
  bool isMovableByWindowBackground() const { return false; }
};
