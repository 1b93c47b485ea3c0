#pragma once
// The layout of the problem report's two windows: the report
// window with its form and upload list, and the upload window with the five
// pages of errorTabView. It sets the controller's report outlets and
// connects the controls to the controller's actions.

#include <QPointer>

#include <memory>

#include "app/controls/coreWindow.h"

class Telva_Repair_MOVAppDelegate;

namespace vr {

class ViewTableDataSource;

class ErrorReportInterface {
 public:
  explicit ErrorReportInterface(Telva_Repair_MOVAppDelegate& controller);
  ~ErrorReportInterface();
  ErrorReportInterface(const ErrorReportInterface&) = delete;
  ErrorReportInterface& operator=(const ErrorReportInterface&) = delete;

  // False once the main window took the report windows with it.
  bool windowsAlive() const { return reportWindow_ && uploadWindow_; }

 private:
  Telva_Repair_MOVAppDelegate& controller_;
  std::unique_ptr<ViewTableDataSource> dataSource_;
  // The report window is shown as a child of the main window, which may
  // delete it first.
  QPointer<coreWindow> reportWindow_;
  QPointer<coreWindow> uploadWindow_;
};

}  // namespace vr
