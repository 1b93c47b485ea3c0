#pragma once
// A report-page button: white with a dark gray border, blue while the mouse
// is over it; tag 111 is always blue.

#include <QString>

#include "app/controls/WhiteLabelButton.h"

class ErrorPageBtn : public WhiteLabelButton {
 public:
  ErrorPageBtn(int tag, const QString& title, QWidget* parent = nullptr);

  void awakeFromNib() override;
  void mouseEntered() override;
  void mouseExited() override;
  void createTrackingArea();
  void setEnabledState(bool enabled);
};
