#pragma once
// The services the controller calls, gathered. The application fills it with
// the Qt implementations; tests fill it with recording fakes.

#include "app/platform/AlertPresenter.h"
#include "app/platform/AppLifecycle.h"
#include "app/platform/BackgroundQueue.h"
#include "app/platform/Connectivity.h"
#include "app/platform/DialogRunner.h"
#include "app/platform/MainQueue.h"
#include "app/platform/PanelPresenter.h"
#include "app/platform/TimerService.h"
#include "app/platform/UrlFetcher.h"
#include "app/platform/UserFolders.h"
#include "app/platform/Workspace.h"

namespace vr {

struct Platform {
  AlertPresenter* alerts = nullptr;
  DialogRunner* dialogs = nullptr;
  PanelPresenter* panels = nullptr;
  TimerService* timers = nullptr;
  MainQueue* mainQueue = nullptr;
  Workspace* workspace = nullptr;
  Connectivity* connectivity = nullptr;
  UserFolders* folders = nullptr;
  UrlFetcher* fetcher = nullptr;
  AppLifecycle* app = nullptr;
  BackgroundQueue* background = nullptr;
};

}  // namespace vr
