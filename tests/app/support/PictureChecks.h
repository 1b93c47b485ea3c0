#pragma once
// Checks on grabbed pictures of the windows: where a widget lies in its
// window's picture, whether a colour stands at a place, and how much of a
// region is drawn over its background.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdlib>

namespace vr::test {

// The widget's rectangle in the coordinates of `top` (an ancestor).
inline QRect rectIn(const QWidget* w, const QWidget* top) {
  return QRect(w->mapTo(top, QPoint(0, 0)), w->size());
}

// Whether the pixel at `p` is `c`, each channel within `tolerance`.
inline bool colourAt(const QImage& image, QPoint p, const QColor& c, int tolerance = 6) {
  if (!image.rect().contains(p)) return false;
  const QColor got = image.pixelColor(p);
  return std::abs(got.red() - c.red()) <= tolerance && std::abs(got.green() - c.green()) <= tolerance &&
         std::abs(got.blue() - c.blue()) <= tolerance;
}

// The pixels of `r` that differ from `background` by more than `tolerance`
// in some channel: the ink of text or drawing on it.
inline int inkIn(const QImage& image, const QRect& r, const QColor& background, int tolerance = 40) {
  int n = 0;
  const QRect in = r.intersected(image.rect());
  for (int y = in.top(); y <= in.bottom(); ++y) {
    for (int x = in.left(); x <= in.right(); ++x) n += !colourAt(image, QPoint(x, y), background, tolerance);
  }
  return n;
}

}  // namespace vr::test
