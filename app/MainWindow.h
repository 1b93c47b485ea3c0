#pragma once
// The main window: asks the controller before it closes and tells it when
// it does.

#include <QWidget>

class Telva_Repair_MOVAppDelegate;

namespace vr {

class MainWindow : public QWidget {
 public:
  explicit MainWindow(Telva_Repair_MOVAppDelegate* delegate, QWidget* parent = nullptr);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Telva_Repair_MOVAppDelegate* delegate_;
};

}  // namespace vr
