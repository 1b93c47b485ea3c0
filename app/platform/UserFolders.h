#pragma once
// The login user's folders.

#include <string>

namespace vr {

class UserFolders {
 public:
  virtual ~UserFolders() = default;
  // The login user's home folder, ending in "/".
  virtual std::string homeFolder() = 0;
  // The user's own cache folder (created when missing); the temporary
  // repaired file lives there.
  virtual std::string cacheFolder() = 0;
  virtual std::string desktopFolder() = 0;
};

}  // namespace vr
