#pragma once
// Standard application-modal alerts: a title, a message and up to three
// buttons. The answer names the button: default 1, alternate 0, other -1.

#include <string>

namespace vr {

struct AlertSpec {
  std::string title;
  std::string message;
  std::string defaultButton;    // always shown
  std::string alternateButton;  // empty: not shown
  std::string otherButton;      // empty: not shown
};

inline constexpr int kAlertDefaultReturn = 1;
inline constexpr int kAlertAlternateReturn = 0;
inline constexpr int kAlertOtherReturn = -1;

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Blocks until the user answers (main thread only).
  virtual int runAlert(const AlertSpec& alert) = 0;
};

}  // namespace vr
