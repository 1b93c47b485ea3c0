/*
 * Connects one fake per service to a Platform through plain pointers, so that code given the
 * Platform calls the fakes while the test scripts and reads them in the same object. The object
 * must outlive whatever uses its Platform.
 */
#pragma once
// Every fake, gathered into a Platform.

#include "app/platform/Platform.h"
#include "tests/app/fakes/FakeAlertPresenter.h"
#include "tests/app/fakes/FakeBackgroundQueue.h"
#include "tests/app/fakes/FakeDialogRunner.h"
#include "tests/app/fakes/FakeMainQueue.h"
#include "tests/app/fakes/FakePanelPresenter.h"
#include "tests/app/fakes/FakeServices.h"
#include "tests/app/fakes/FakeTimerService.h"
#include "tests/app/fakes/FakeWorkspace.h"

namespace vr::test {

struct FakePlatform {
  FakePlatform() {
    platform.alerts = &alerts;
    platform.dialogs = &dialogs;
    platform.panels = &panels;
    platform.timers = &timers;
    platform.mainQueue = &mainQueue;
    platform.workspace = &workspace;
    platform.connectivity = &connectivity;
    platform.folders = &folders;
    platform.fetcher = &fetcher;
    platform.app = &app;
    platform.background = &background;
  }
  // A copy's pointers would still lead to the source object's fakes, so copying is ruled out.
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakeAlertPresenter alerts;
  FakeDialogRunner dialogs;
  FakePanelPresenter panels;
  FakeTimerService timers;
  FakeMainQueue mainQueue;
  FakeWorkspace workspace;
  FakeConnectivity connectivity;
  FakeUserFolders folders;
  FakeUrlFetcher fetcher;
  FakeAppLifecycle app;
  // Declared after mainQueue and so destroyed before it: the destructor joins worker threads that
  // may still post there.
  FakeBackgroundQueue background;
  Platform platform;
};

}  // namespace vr::test
