/*
 * Keeps a button's look in three pieces of state, an attributed title, an image name and a layer,
 * and paints them itself instead of using the native style. Qt's enter and leave events are routed
 * to the virtual mouseEntered() and mouseExited(), where subclasses change that state. The setters
 * request a repaint, and paintEvent() reads whatever is current.
 */
#include "app/controls/WhiteLabelButton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/AppTexts.h"
#include "app/platform/ImageLibrary.h"

namespace {
constexpr double kDefaultTitleSize = 16.0;
}

WhiteLabelButton::WhiteLabelButton(int tag, const QString& title, QWidget* parent)
    : QPushButton(title, parent), tag_(tag) {
  // Stored here as well, so title() and sizeHint() work before awakeFromNib() runs.
  attributedTitle_.text = title;
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

void WhiteLabelButton::awakeFromNib() {
  // The layout's title again, as an attributed title in gray.
  setAttributedTitle(getAttributedString(attributedTitle_.text, vr::colors::gray(), kDefaultTitleSize));
  // The call is virtual, so a subclass that reaches this method gets its own resting look.
  mouseExited();
}

void WhiteLabelButton::mouseEntered() {
  switch (tag_) {
    case 101:
      setImageName("Button Small Hover");
      break;
    case 102:
      setImageName("Button Large Hover");
      break;
    case 203:
      setImageName("window Close 2");
      setToolTip(vr::texts::kCloseTooltip);
      break;
    default:
      setImageName("Button Small Hover");
      break;
  }
}

void WhiteLabelButton::mouseExited() {
  switch (tag_) {
    case 101:
      setImageName("Button Small Hover");
      break;
    case 102:
      setImageName("Button Large Normal");
      break;
    case 203:
      setImageName("window Close");
      setToolTip(vr::texts::kCloseTooltip);
      break;
    default:
      setImageName("Button Small Normal");
      break;
  }
}

vr::AttributedString WhiteLabelButton::getAttributedString(const QString& text, const QColor& color,
                                                           double size) const {
  vr::AttributedString s;
  s.text = text;
  s.color = color;
  s.pointSize = size;
  s.centred = true;
  return s;
}

vr::AttributedString WhiteLabelButton::getAttributedString(const QString& text,
                                                           const QColor& color) const {
  return getAttributedString(text, color, kDefaultTitleSize);
}

// Only builds the string from the current text; the button changes once the result is passed to
// setAttributedTitle().
vr::AttributedString WhiteLabelButton::getAttributedStringWithColor(const QColor& color) const {
  return getAttributedString(attributedTitle_.text, color, kDefaultTitleSize);
}

void WhiteLabelButton::setTitle(const QString& text) {
  setAttributedTitle(getAttributedString(text, vr::colors::white(), kDefaultTitleSize));
}

void WhiteLabelButton::setAttributedTitle(const vr::AttributedString& title) {
  attributedTitle_ = title;
  setText(title.text);  // keeps accessibility and size hints right
  update();
}

// An unchanged name returns early, which saves a repaint when hover handlers set the same image
// again.
void WhiteLabelButton::setImageName(const QString& name) {
  if (imageName_ == name) return;
  imageName_ = name;
  update();
}

void WhiteLabelButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  mouseEntered();
}

void WhiteLabelButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  mouseExited();
}

// Measures with the title's own point size, then adds 32 for side padding and 14 for height, with
// a floor of 48 by 30. A text 100 wide gives 132; one 10 wide gives 48 rather than 42.
QSize WhiteLabelButton::sizeHint() const {
  QFont f = font();
  if (attributedTitle_.pointSize > 0) f.setPointSizeF(attributedTitle_.pointSize);
  const QFontMetrics fm(f);
  const int w = fm.horizontalAdvance(attributedTitle_.text) + 32;
  return {std::max(w, 48), std::max(fm.height() + 14, 30)};
}

void WhiteLabelButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  // The half-pixel inset centres a one-pixel border on the pixel grid and keeps it inside the
  // widget: a width of 100 is drawn from 0.5 to 99.5.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A visible layer wins over the image. The image is drawn only when the layer is not backed, or
  // has neither background alpha nor a border.
  if (layer_.backed && (layer_.background.alpha() > 0 || layer_.borderWidth > 0)) {
    QPainterPath path;
    path.addRoundedRect(r, layer_.cornerRadius, layer_.cornerRadius);
    p.fillPath(path, layer_.background);
    if (layer_.borderWidth > 0) {
      p.setPen(QPen(layer_.borderColor, layer_.borderWidth));
      p.drawPath(path);
    }
  } else if (!imageName_.isEmpty()) {
    const QPixmap image = vr::imageNamed(imageName_);
    if (!image.isNull()) {
      // An image up to 24 wide with no title is centred at its own size; any other is stretched
      // over the whole button.
      if (image.width() <= 24 && attributedTitle_.text.isEmpty()) {
        p.drawPixmap((width() - image.width()) / 2, (height() - image.height()) / 2, image);
      } else {
        p.drawPixmap(rect(), image);
      }
    }
  }
  if (!attributedTitle_.text.isEmpty()) {
    QFont f = font();
    if (attributedTitle_.pointSize > 0) f.setPointSizeF(attributedTitle_.pointSize);
    f.setWeight(QFont::Normal);
    p.setFont(f);
    // A title without a valid colour, such as one never styled, falls back to the palette's button
    // text.
    p.setPen(attributedTitle_.color.isValid() ? attributedTitle_.color : palette().buttonText().color());
    p.drawText(rect(), (attributedTitle_.centred ? Qt::AlignCenter : Qt::AlignVCenter | Qt::AlignLeft),
               attributedTitle_.text);
  }
  if (hasFocus()) {
    // Undoes the half opacity of a disabled button, so the focus ring is drawn at full strength.
    p.setOpacity(1.0);
    p.setPen(QPen(vr::colors::brandBlue(), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 2, 2);
  }
}
