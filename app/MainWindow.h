#pragma once
// The main window: asks the controller before it closes and tells it when
// it does. It first shows centred in the screen's available area.

#include <QWidget>

class Telva_Repair_MOVAppDelegate;

namespace vr {

class MainWindow : public QWidget {
 public:
  explicit MainWindow(Telva_Repair_MOVAppDelegate* delegate, QWidget* parent = nullptr);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  Telva_Repair_MOVAppDelegate* delegate_;
  bool placed_ = false;
};

}  // namespace vr
