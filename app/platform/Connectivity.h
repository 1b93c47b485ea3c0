#pragma once
// Answers synchronously whether the machine is online; no other effect.

namespace vr {

class Connectivity {
 public:
  virtual ~Connectivity() = default;
  virtual bool isOnline() = 0;
};

}  // namespace vr
