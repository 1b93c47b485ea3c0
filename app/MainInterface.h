#pragma once
// The main user-interface layout: builds the main window with its pages and
// the controller's dialog windows, sets the controller's outlets and
// connects the controls to its actions.

#include <memory>
#include <vector>

class QDialog;
class Telva_Repair_MOVAppDelegate;

namespace vr {

class MainWindow;

class MainInterface {
 public:
  explicit MainInterface(Telva_Repair_MOVAppDelegate& controller);
  ~MainInterface();
  MainInterface(const MainInterface&) = delete;
  MainInterface& operator=(const MainInterface&) = delete;

  MainWindow* window() const { return window_.get(); }

 private:
  std::unique_ptr<MainWindow> window_;
  std::vector<std::unique_ptr<QDialog>> dialogs_;
};

}  // namespace vr
