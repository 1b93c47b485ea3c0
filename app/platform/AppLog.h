#pragma once
// The application's own log: the detail of work that went well (each block
// of an upload, a commit, the address of a sent file, a mail that went
// out). It is kept in a file of the user's own,
// $XDG_STATE_HOME/varnek-video-repair/varnek-video-repair.log
// (~/.local/state/... without XDG_STATE_HOME), readable by the user alone,
// and goes to the console as well only with the verbose setting
// VR_VERBOSE=1. Warnings and errors still go to the console through
// vr::log. Never pass a secret.

#include <functional>
#include <string>
#include <string_view>

namespace vr {

void logDetail(std::string_view message);

// The log file's path (empty when neither variable gives a folder).
std::string detailLogPath();

// Tests may capture the detail lines; an empty function restores the file.
void setDetailLogSink(std::function<void(std::string_view)> sink);

}  // namespace vr
