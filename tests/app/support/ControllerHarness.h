#pragma once
// A controller with its real main interface (offscreen widgets) over the
// recording fakes, loaded as the application loads it.

#include <QLabel>
#include <filesystem>
#include <memory>
#include <string>

#include "app/AppSettings.h"
#include "app/MainInterface.h"
#include "app/MainWindow.h"
#include "app/Telva_Repair_MOVAppDelegate.h"
#include "support/MediaCheck.h"
#include "tests/app/fakes/FakePlatform.h"

namespace vr::test {

struct ControllerHarness {
  explicit ControllerHarness(const std::string& name) {
    dir = scratchDir("app_" + name);
    std::filesystem::create_directories(dir + "/bundle/Contents");
    std::filesystem::create_directories(dir + "/cache");
    std::filesystem::create_directories(dir + "/home");
    fakes.folders.cache = dir + "/cache";
    fakes.folders.home = dir + "/home/";
    fakes.folders.desktop = dir + "/home/Desktop";
    settings = AppSettings::forBundle(dir + "/bundle");
    settings.allowLocalVersionList = true;
  }

  // init, the layout, awakeFromNib.
  void load() {
    controller = std::make_unique<Telva_Repair_MOVAppDelegate>(fakes.platform, settings);
    interface = std::make_unique<MainInterface>(*controller);
    controller->awakeFromNib();
  }

  ~ControllerHarness() {
    // The workers first (they may still post), then the window, then the
    // controller.
    fakes.background.joinAll();
    interface.reset();
    controller.reset();
  }

  Telva_Repair_MOVAppDelegate& c() { return *controller; }
  MainWindow* window() { return interface->window(); }

  std::string dir;
  FakePlatform fakes;
  AppSettings settings;
  std::unique_ptr<Telva_Repair_MOVAppDelegate> controller;
  std::unique_ptr<MainInterface> interface;
};

// Where the tests leave pictures of the windows: <build>/test-output/app.
std::string testOutputDir();

}  // namespace vr::test
