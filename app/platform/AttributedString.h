#pragma once
// A text with one set of attributes over its whole length, which is all the
// application's attributed texts need: colour, system font size and weight,
// alignment, and an optional link with underline.

#include <QColor>
#include <QString>

namespace vr {

struct AttributedString {
  QString text;
  QColor color;             // invalid: the control's own colour
  double pointSize = 0;     // 0: the control's own size
  bool centred = false;
  QString link;             // empty: no link
  bool singleUnderline = false;

  bool operator==(const AttributedString&) const = default;

  // As rich text for a label (escaped; the link as an anchor).
  QString toHtml() const;
};

// The platform's named colours, and the brand blue #0589EF.
namespace colors {
inline QColor white() { return QColor(255, 255, 255); }
inline QColor gray() { return QColor(128, 128, 128); }
inline QColor darkGray() { return QColor(85, 85, 85); }
inline QColor blue() { return QColor(0, 0, 255); }
inline QColor black() { return QColor(0, 0, 0); }
inline QColor clear() { return QColor(0, 0, 0, 0); }
inline QColor brandBlue() { return QColor(5, 137, 239); }
}  // namespace colors

}  // namespace vr
