#pragma once
// Names of the temporary repaired files in the user's cache folder:
// ".testfile-HOST-PID-XXXXXX.mov" (or ".avi"), HOST and PID being the
// machine and process that made the file. The name lets a later run tell
// its own leftovers apart: a file of this machine whose process has ended
// belongs to nobody any more, while one whose process still runs is in use
// by another instance of the application.

#include <string>

namespace vr {

// The mkstemps template of this process for a file ending in `suffix`
// (".mov" or ".avi") in `folder`; the six X stand before the suffix.
std::string temporaryRepairedFileTemplate(const std::string& folder, const std::string& suffix);

// Removes from `folder` the regular files of the user that bear this
// machine's name in the pattern above and whose process has ended. Nothing
// else is touched: other names, other machines' files, running processes'
// files, links and folders stay. Answers how many files were removed.
int removeLeftoverRepairedFiles(const std::string& folder);

}  // namespace vr
