/*
 * Plays the open and save panels without showing any: a begin call stores the options, the window
 * and the completion and returns at once, and an answer call later runs that completion as the
 * user's choice would. A second begin of the same kind before the answer replaces the waiting
 * completion.
 */
#pragma once
// Records the panels; the test answers the last one.

#include <vector>

#include "app/platform/PanelPresenter.h"

namespace vr::test {

class FakePanelPresenter : public PanelPresenter {
 public:
  void beginOpenPanel(const OpenPanelOptions& options, QWidget* sheetWindow,
                      OpenPanelCompletion completion) override {
    openOptions.push_back(options);
    sheetWindows.push_back(sheetWindow);
    openCompletion = std::move(completion);
  }
  void beginSavePanel(const SavePanelOptions& options, QWidget* sheetWindow,
                      SavePanelCompletion completion) override {
    saveOptions.push_back(options);
    // Both kinds of panel append here, so an index follows the order of all panels together.
    sheetWindows.push_back(sheetWindow);
    saveCompletion = std::move(completion);
  }
  // Answers the open panel; the completion is used once.
  void answerOpen(int answer, std::vector<std::string> paths) {
    // Taken out and cleared before the call, so a completion that opens another panel keeps the
    // new one it stores.
    auto c = std::move(openCompletion);
    openCompletion = nullptr;
    if (c) c(answer, paths);
  }
  void answerSave(int answer, const std::string& path) {
    auto c = std::move(saveCompletion);
    saveCompletion = nullptr;
    if (c) c(answer, path);
  }

  std::vector<OpenPanelOptions> openOptions;
  std::vector<SavePanelOptions> saveOptions;
  std::vector<QWidget*> sheetWindows;
  OpenPanelCompletion openCompletion;
  SavePanelCompletion saveCompletion;
};

}  // namespace vr::test
