#pragma once
// A title button whose title colour changes on hover, by tag.

#include <QString>

#include "app/controls/WhiteLabelButton.h"

class HoverButton : public WhiteLabelButton {
 public:
  HoverButton(int tag, const QString& title, QWidget* parent = nullptr);

  void awakeFromNib() override;
  void mouseEntered() override;
  void mouseExited() override;
  void createTrackingArea();
  // The text in dark gray at 16 pt.
  void setTitle(const QString& text) override;
  static bool substring(const QString& part, const QString& whole) { return whole.contains(part); }

 private:
  void clearLayerBackground();
};
