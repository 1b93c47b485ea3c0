#pragma once
// An image view that can animate: while animating it draws a turning arc
// over its image.

#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace vr {

class AnimatedImageView : public QWidget {
 public:
  explicit AnimatedImageView(QWidget* parent = nullptr);

  void setImage(const QPixmap& image);
  const QPixmap& image() const { return image_; }
  void setAnimates(bool animates);
  bool animates() const { return animates_; }
  // Scales the image proportionally up or down to the view.
  void setScalesProportionally(bool v) { proportional_ = v; update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap image_;
  QTimer frameTimer_;
  int frame_ = 0;
  bool animates_ = false;
  bool proportional_ = true;
};

}  // namespace vr
