#pragma once
// The application object: termination.

namespace vr {

class AppLifecycle {
 public:
  virtual ~AppLifecycle() = default;
  virtual void terminate() = 0;
};

}  // namespace vr
