/*
 * Paints a pixmap and, while animating, an arc over it that a timer turns. The timer only advances
 * the frame number and requests a repaint; paintEvent() derives the arc's angle from that number.
 */
#include "app/platform/AnimatedImageView.h"

#include <QPainter>

namespace vr {

AnimatedImageView::AnimatedImageView(QWidget* parent) : QWidget(parent) {
  frameTimer_.setInterval(80);
  QObject::connect(&frameTimer_, &QTimer::timeout, this, [this]() {
    // Twelve frames of 30 degrees make a full turn, about 960 ms at 80 ms each.
    frame_ = (frame_ + 1) % 12;
    update();
  });
}

void AnimatedImageView::setImage(const QPixmap& image) {
  image_ = image;
  update();
}

void AnimatedImageView::setAnimates(bool animates) {
  animates_ = animates;
  if (animates) {
    frameTimer_.start();
  } else {
    frameTimer_.stop();
  }
  update();
}

void AnimatedImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!image_.isNull()) {
    QPixmap scaled = proportional_ ? image_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                   : image_;
    p.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
  }
  if (animates_) {
    const bool corner = spinner_ == Spinner::Corner;
    // A 300 by 200 view gets an arc 66 across in the centre, or 20 in the corner.
    const int side = std::min(width(), height()) / (corner ? 10 : 3);
    const QRect r = corner ? QRect(width() - side - 14, height() - side - 14, side, side)
                           : QRect(width() / 2 - side / 2, height() / 2 - side / 2, side, side);
    p.setPen(QPen(QColor(5, 137, 239), std::max(2, side / 10), Qt::SolidLine, Qt::RoundCap));
    // Qt measures angles in sixteenths of a degree, counter-clockwise, so the negative start turns
    // the arc clockwise: frame 3 starts at -90 degrees, or -1440. The 270-degree span leaves a
    // quarter open.
    p.drawArc(r, -frame_ * 30 * 16, 270 * 16);
  }
}

}  // namespace vr
