#pragma once
// Records the dialogs' modal runs; a run returns at once and the dialog
// counts as shown until its run is ended.

#include <QWidget>
#include <set>
#include <string>
#include <vector>

#include "app/platform/DialogRunner.h"

namespace vr::test {

class FakeDialogRunner : public DialogRunner {
 public:
  void runModal(QWidget* dialog) override {
    shown.insert(dialog);
    runs.push_back(dialog);
  }
  void endModal(QWidget* dialog) override {
    shown.erase(dialog);
    ends.push_back(dialog);
  }
  bool isShown(const QWidget* dialog) const override {
    return shown.count(const_cast<QWidget*>(dialog)) > 0;
  }
  std::set<QWidget*> shown;
  std::vector<QWidget*> runs;
  std::vector<QWidget*> ends;
};

}  // namespace vr::test
