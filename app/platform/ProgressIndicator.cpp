/*
 * Keeps range and value as doubles and, after each change, maps all three to the integer bar in
 * one place.
 */
#include "app/platform/ProgressIndicator.h"

#include <algorithm>
#include <cmath>

namespace vr {

namespace {
// The bar works in integers; this many steps per unit keep fractions visible.
constexpr double kStepsPerUnit = 100.0;

int toSteps(double v) {
  // 33.337 becomes 3334 steps. The clamp keeps the cast within the range of int.
  const double s = std::round(v * kStepsPerUnit);
  return static_cast<int>(std::clamp(s, -2.0e9, 2.0e9));
}
}  // namespace

ProgressIndicator::ProgressIndicator(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  sync();
}

void ProgressIndicator::setMinValue(double v) {
  min_ = v;
  sync();
}

void ProgressIndicator::setMaxValue(double v) {
  max_ = v;
  sync();
}

void ProgressIndicator::setDoubleValue(double v) {
  value_ = v;
  sync();
}

void ProgressIndicator::sync() {
  const int lo = toSteps(min_);
  // If the minimum is set above the maximum, the range collapses to a single point at the minimum.
  const int hi = std::max(lo, toSteps(max_));
  setRange(lo, hi);
  setValue(std::clamp(toSteps(value_), lo, hi));
}

}  // namespace vr
