#pragma once
// Records every alert and answers from a script (default button when the
// script is empty).

#include <deque>
#include <vector>

#include "app/platform/AlertPresenter.h"

namespace vr::test {

class FakeAlertPresenter : public AlertPresenter {
 public:
  int runAlert(const AlertSpec& alert) override {
    shown.push_back(alert);
    if (answers.empty()) return kAlertDefaultReturn;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  std::vector<AlertSpec> shown;
  std::deque<int> answers;
};

}  // namespace vr::test
