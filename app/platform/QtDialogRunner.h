#pragma once

#include "app/platform/DialogRunner.h"

namespace vr {

// Runs a dialog window (a QDialog) application-modally in a nested event loop.
class QtDialogRunner : public DialogRunner {
 public:
  void runModal(QWidget* dialog) override;
  void endModal(QWidget* dialog) override;
  bool isShown(const QWidget* dialog) const override;
};

}  // namespace vr
