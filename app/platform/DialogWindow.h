#pragma once
// A dialog window of the controller. Its own buttons end it; the window's
// close control and Escape run the dialog's cancel action when it has one,
// and otherwise do nothing, so the controller always learns how it ended.

#include <QDialog>
#include <functional>

namespace vr {

class DialogWindow : public QDialog {
 public:
  explicit DialogWindow(QWidget* parent = nullptr);
  void setCancelAction(std::function<void()> action) { cancelAction_ = std::move(action); }
  void reject() override;

 private:
  std::function<void()> cancelAction_;
};

}  // namespace vr
