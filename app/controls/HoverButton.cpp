/*
 * Restyles the base button by tag: 201 and 202 are 13 pt text, 203 is a close image, and other
 * tags are 16 pt text. awakeFromNib() sets the resting look, and the hover handlers then swap
 * title colour or image, rebuilding the title from its current text each time.
 */
#include "app/controls/HoverButton.h"

#include "app/AppTexts.h"

HoverButton::HoverButton(int tag, const QString& title, QWidget* parent)
    : WhiteLabelButton(tag, title, parent) {}

void HoverButton::createTrackingArea() { setAttribute(Qt::WA_Hover); }

// With a transparent background and no border, the base paintEvent() skips the layer and goes on
// to draw the image, if one is set.
void HoverButton::clearLayerBackground() {
  mutableLayer().backed = true;
  mutableLayer().background = vr::colors::clear();
  layerChanged();
}

void HoverButton::awakeFromNib() {
  // The base call ends in the virtual mouseExited(), which runs this class's version; the switch
  // below then has the last word on the title.
  WhiteLabelButton::awakeFromNib();
  switch (tag()) {
    case 201:
      setAttributedTitle(getAttributedString(title(), vr::colors::blue(), 13));
      break;
    case 202:
      setAttributedTitle(getAttributedString(title(), vr::colors::darkGray(), 13));
      break;
    case 203:
      setToolTip(vr::texts::kCloseTooltip);
      setImageName("window close");
      break;
    default:
      setAttributedTitle(getAttributedString(title(), vr::colors::darkGray(), 16));
      break;
  }
  createTrackingArea();
  clearLayerBackground();
}

void HoverButton::mouseEntered() {
  switch (tag()) {
    case 201:
    // Tag 202 has the same colour at rest, so only 201 visibly changes, from blue to dark gray.
    case 202:
      setAttributedTitle(getAttributedString(title(), vr::colors::darkGray(), 13));
      clearLayerBackground();
      break;
    case 203:
      setImageName("window close 2");
      setAttributedTitle(getAttributedString(title(), vr::colors::white(), 16));
      break;
    default:
      setAttributedTitle(getAttributedString(title(), vr::colors::white(), 16));
      break;
  }
}

void HoverButton::mouseExited() {
  switch (tag()) {
    case 201:
      setAttributedTitle(getAttributedString(title(), vr::colors::blue(), 13));
      clearLayerBackground();
      break;
    case 202:
      setAttributedTitle(getAttributedString(title(), vr::colors::darkGray(), 13));
      clearLayerBackground();
      break;
    case 203:
      setImageName("window close");
      setAttributedTitle(getAttributedString(title(), vr::colors::darkGray(), 16));
      break;
    default:
      setAttributedTitle(getAttributedString(title(), vr::colors::darkGray(), 16));
      break;
  }
}

// The size is 16 pt whatever the tag; for 201 and 202 the next enter or leave event returns it to
// 13 pt.
void HoverButton::setTitle(const QString& text) {
  setAttributedTitle(getAttributedString(text, vr::colors::darkGray(), 16));
}
