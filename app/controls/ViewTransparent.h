#pragma once
// The overlay a report window lays over the main window: it shows nothing
// and swallows the mouse and the keyboard, so the covered views get no
// clicks, drags, keys or shortcuts while it is there.

#include <QWidget>

class ViewTransparent : public QWidget {
 public:
  explicit ViewTransparent(QWidget* parent = nullptr);
  ~ViewTransparent() override;
  bool acceptsFirstResponder() const { return true; }
  // Whether `widget` lies beneath the overlay (in the covered window).
  bool covers(const QWidget* widget) const;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};
