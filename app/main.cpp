// Varnek Video Repair: the desktop application's entry point.
//   varnek-video-repair                starts the application
//   varnek-video-repair --manual-path  prints where it finds its manual

#include <QApplication>
#include <QIcon>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/AppSettings.h"
#include "app/MainInterface.h"
#include "app/MainWindow.h"
#include "app/Telva_Repair_MOVAppDelegate.h"
#include "app/platform/QtPlatform.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--manual-path") == 0) {
    QCoreApplication app(argc, argv);
    std::printf("%s\n", vr::AppSettings::defaults().manualFile.c_str());
    return 0;
  }
  // Past a file size limit a write fails and the job reports it (error 108,
  // the half-written file removed) instead of the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Varnek Video Repair");
  // The main window's close ends the application through the controller.
  QApplication::setQuitOnLastWindowClosed(false);
  const vr::AppSettings settings = vr::AppSettings::defaults();
  QApplication::setWindowIcon(QIcon(QString::fromStdString(settings.iconFile)));

  vr::QtPlatform platform;
  // Loading the main interface: the controller (init), then its layout.
  Telva_Repair_MOVAppDelegate controller(platform.platform(), settings);
  vr::MainInterface interface(controller);
  controller.awakeFromNib();

  controller.applicationWillFinishLaunching();
  controller.applicationDidFinishLaunching();
  return app.exec();
}
