/*
 * Collects the settings by reading the whole file into a map first and then looking up each name,
 * in the environment before the map. A missing file just leaves the map empty.
 */
#include "app/platform/DeploymentSettings.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace vr {

DeploymentSettings DeploymentSettings::load() {
  std::map<std::string, std::string> file;
  std::string dir;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) dir = x;
  else if (const char* h = std::getenv("HOME"); h && *h) dir = std::string(h) + "/.config";
  if (!dir.empty()) {
    std::ifstream in(dir + "/varnek-video-repair/deployment.conf");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // Only the first '=' splits, so "A=b=c" gives the value "b=c". Spaces are kept, and a
      // repeated name takes its last value.
      auto eq = line.find('=');
      if (eq != std::string::npos) file[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  // An empty value counts as unset in both places, so mailSender then keeps its default.
  auto get = [&](const char* name, std::string& into) {
    if (const char* v = std::getenv(name); v && *v) into = v;
    else if (auto it = file.find(name); it != file.end() && !it->second.empty()) into = it->second;
  };
  DeploymentSettings s;
  get(kStorageConnectionSetting, s.storageConnectionString);
  get(kMailEndpointSetting, s.mailEndpoint);
  get(kMailKeySetting, s.mailKey);
  get(kMailSenderSetting, s.mailSender);
  return s;
}

}  // namespace vr
