#pragma once
// The pause loops sleep through an injectable sleeper so that tests need not
// wait real seconds.

#include <chrono>
#include <functional>
#include <thread>

namespace vr {

using Sleeper = std::function<void(double seconds)>;

inline Sleeper realSleeper() {
  return [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
}

}  // namespace vr
