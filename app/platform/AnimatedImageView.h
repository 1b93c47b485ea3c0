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
  // Where the turning arc is drawn: over the middle, or small in the
  // bottom-right corner (over a picture that must stay readable).
  enum class Spinner { Centre, Corner };
  void setSpinner(Spinner s) { spinner_ = s; update(); }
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
  Spinner spinner_ = Spinner::Centre;
};

}  // namespace vr
