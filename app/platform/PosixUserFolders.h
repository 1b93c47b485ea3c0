#pragma once

#include "app/platform/UserFolders.h"

namespace vr {

// The login user's folders from the password database (HOME only as a
// fallback), and the cache folder of the XDG layout.
class PosixUserFolders : public UserFolders {
 public:
  std::string homeFolder() override;
  std::string cacheFolder() override;
  std::string desktopFolder() override;
};

}  // namespace vr
