#pragma once
// A bar progress indicator with a double value; a value beyond the range is
// kept as given and drawn at the nearer end.

#include <QProgressBar>

namespace vr {

class ProgressIndicator : public QProgressBar {
 public:
  explicit ProgressIndicator(QWidget* parent = nullptr);

  void setMinValue(double v);
  void setMaxValue(double v);
  void setDoubleValue(double v);
  double doubleValue() const { return value_; }
  double minValue() const { return min_; }
  double maxValue() const { return max_; }
  void startAnimation() { animating_ = true; }
  void stopAnimation() { animating_ = false; }
  bool isAnimating() const { return animating_; }
  void setUsesThreadedAnimation(bool v) { threaded_ = v; }
  bool usesThreadedAnimation() const { return threaded_; }

 private:
  void sync();
  double min_ = 0;
  double max_ = 100;
  double value_ = 0;
  bool animating_ = false;
  bool threaded_ = false;
};

}  // namespace vr
