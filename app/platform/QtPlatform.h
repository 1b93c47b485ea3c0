/*
 * Builds one object of each service and gathers their addresses in a Platform, which callers reach
 * through platform(). The addresses point into this same object, so it must outlive every use of
 * that Platform.
 */
#pragma once
// Owns the Qt implementations of every platform service.

#include "app/platform/Platform.h"
#include "app/platform/PosixUserFolders.h"
#include "app/platform/QtAlertPresenter.h"
#include "app/platform/QtAppLifecycle.h"
#include "app/platform/QtBackgroundQueue.h"
#include "app/platform/QtConnectivity.h"
#include "app/platform/QtDialogRunner.h"
#include "app/platform/QtMainQueue.h"
#include "app/platform/QtPanelPresenter.h"
#include "app/platform/QtTimerService.h"
#include "app/platform/QtUrlFetcher.h"
#include "app/platform/QtWorkspace.h"

namespace vr {

class QtPlatform {
 public:
  QtPlatform() {
    platform_.alerts = &alerts_;
    platform_.dialogs = &dialogs_;
    platform_.panels = &panels_;
    platform_.timers = &timers_;
    platform_.mainQueue = &mainQueue_;
    platform_.workspace = &workspace_;
    platform_.connectivity = &connectivity_;
    platform_.folders = &folders_;
    platform_.fetcher = &fetcher_;
    platform_.app = &app_;
    platform_.background = &background_;
  }
  // A copied platform_ would still point at the services of the object it was copied from.
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;

  Platform& platform() { return platform_; }

 private:
  QtAlertPresenter alerts_;
  QtDialogRunner dialogs_;
  QtPanelPresenter panels_;
  QtTimerService timers_;
  QtMainQueue mainQueue_;
  QtWorkspace workspace_;
  QtConnectivity connectivity_;
  PosixUserFolders folders_;
  QtUrlFetcher fetcher_;
  QtAppLifecycle app_;
  QtBackgroundQueue background_;
  // Declared last, so it is destroyed before the services it points to.
  Platform platform_;
};

}  // namespace vr
