#pragma once
// One diagnostics sink for the whole program: free text to the system log
// (stderr). Never pass a secret.

#include <functional>
#include <string_view>

namespace vr {

void log(std::string_view message);

// Tests may capture the log; pass an empty function to restore stderr.
void setLogSink(std::function<void(std::string_view)> sink);

}  // namespace vr
