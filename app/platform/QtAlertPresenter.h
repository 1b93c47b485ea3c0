#pragma once

#include "app/platform/AlertPresenter.h"

namespace vr {

// Alerts as application-modal message boxes.
class QtAlertPresenter : public AlertPresenter {
 public:
  int runAlert(const AlertSpec& alert) override;
};

}  // namespace vr
