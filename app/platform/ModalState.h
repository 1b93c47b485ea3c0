#pragma once
// Counts the application-modal runs (alerts and dialogs) in progress on the
// main thread, so that the 1 s timers can skip ticks during them.

namespace vr {

class ModalState {
 public:
  static int depth();
  static bool active() { return depth() > 0; }

  // Marks one modal run for its lifetime.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
};

}  // namespace vr
