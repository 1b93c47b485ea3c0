/*
 * Draws the button through the base class's layer rather than an image: the hover handlers rewrite
 * the shared layer and title, then request a repaint. The resting look lives in mouseExited(),
 * which set-up and enabling reuse.
 */
#include "app/controls/ErrorPageBtn.h"

ErrorPageBtn::ErrorPageBtn(int tag, const QString& title, QWidget* parent)
    : WhiteLabelButton(tag, title, parent) {}

void ErrorPageBtn::createTrackingArea() { setAttribute(Qt::WA_Hover); }

void ErrorPageBtn::awakeFromNib() {
  createTrackingArea();
  mouseExited();
}

void ErrorPageBtn::mouseEntered() {
  if (isEnabled()) {
    Layer& l = mutableLayer();
    l.backed = true;
    l.background = vr::colors::brandBlue();
    l.borderWidth = 0;
    l.cornerRadius = 2;
    layerChanged();
  }
  setAttributedTitle(getAttributedString(title(), vr::colors::white(), 16));
}

void ErrorPageBtn::mouseExited() {
  // While disabled, the layer and title stay as last set.
  if (!isEnabled()) return;
  Layer& l = mutableLayer();
  l.backed = true;
  if (tag() == 111) {
    l.background = vr::colors::brandBlue();
    setAttributedTitle(getAttributedString(title(), vr::colors::white(), 16));
  } else {
    l.background = vr::colors::white();
    l.borderWidth = 1;
    setAttributedTitle(getAttributedString(title(), vr::colors::darkGray(), 16));
  }
  l.cornerRadius = 2;
  l.borderColor = vr::colors::darkGray();
  layerChanged();
}

// setEnabled() must come first, because mouseExited() tests isEnabled(). When enabling,
// mouseExited() then sets the final title colour, white for tag 111; when disabling it returns
// early, so the white title set here stays.
void ErrorPageBtn::setEnabledState(bool enabled) {
  setEnabled(enabled);
  setAttributedTitle(
      getAttributedString(title(), enabled ? vr::colors::darkGray() : vr::colors::white(), 16));
  mouseExited();
}
