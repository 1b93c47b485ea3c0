// Varnek Video Repair: the desktop application's entry point.

#include <QApplication>

#include "app/AppSettings.h"
#include "app/MainInterface.h"
#include "app/MainWindow.h"
#include "app/Telva_Repair_MOVAppDelegate.h"
#include "app/platform/QtPlatform.h"

int main(int argc, char** argv) {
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
