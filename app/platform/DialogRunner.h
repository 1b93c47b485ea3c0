#pragma once
// The controller's own dialog windows run application-modally on the main
// thread; one of their buttons ends the modal run and orders the window out.

class QWidget;

namespace vr {

class DialogRunner {
 public:
  virtual ~DialogRunner() = default;
  // Shows the dialog application-modally. The real runner returns once the
  // dialog's modal run has been ended; a fake returns at once.
  virtual void runModal(QWidget* dialog) = 0;
  // Ends the dialog's modal run and orders the window out. Harmless when the
  // dialog is not shown.
  virtual void endModal(QWidget* dialog) = 0;
  virtual bool isShown(const QWidget* dialog) const = 0;
};

}  // namespace vr
