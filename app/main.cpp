// Varnek Video Repair: the desktop application's entry point.

#include <QApplication>
#include <csignal>

#include "app/AppSettings.h"
#include "app/MainInterface.h"
#include "app/MainWindow.h"
#include "app/Telva_Repair_MOVAppDelegate.h"
#include "app/platform/QtPlatform.h"

int main(int argc, char** argv) {
  // Past a file size limit a write fails and the job reports it (error 108,
  // the half-written file removed) instead of the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Varnek Video Repair");
  // The main window's close ends the application through the controller.
  QApplication::setQuitOnLastWindowClosed(false);

  vr::QtPlatform platform;
  // Loading the main interface: the controller (init), then its layout.
  Telva_Repair_MOVAppDelegate controller(platform.platform(), vr::AppSettings::defaults());
  vr::MainInterface interface(controller);
  controller.awakeFromNib();

  controller.applicationWillFinishLaunching();
  controller.applicationDidFinishLaunching();
  return app.exec();
}
