#pragma once
// The overlay a report window lays over the main window: it shows nothing
// and swallows the mouse, so the covered views get no clicks or drags.

#include <QWidget>

class ViewTransparent : public QWidget {
 public:
  explicit ViewTransparent(QWidget* parent = nullptr);
  bool acceptsFirstResponder() const { return true; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};
