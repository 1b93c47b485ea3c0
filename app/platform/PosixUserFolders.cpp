/*
 * Works out per-user folders as absolute paths. The cache and desktop paths are built on the home
 * folder, which is returned with a trailing slash, so a helper strips it before a subfolder is
 * appended.
 */
#include "app/platform/PosixUserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vr {

namespace {

std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string homeWithoutSlash() {
  std::string home = PosixUserFolders().homeFolder();
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

}  // namespace

std::string PosixUserFolders::homeFolder() {
  // Entries that do not start with '/' are passed over, so a relative path is never returned.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    return withSlash(pw->pw_dir);
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return withSlash(home);
  return "/";
}

std::string PosixUserFolders::cacheFolder() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    base = homeWithoutSlash() + "/.cache";
  }
  ::mkdir(base.c_str(), 0700);
  // mkdir creates one level at a time, so the base has to be made before this folder.
  const std::string folder = base + "/varnek-video-repair";
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

std::string PosixUserFolders::desktopFolder() { return homeWithoutSlash() + "/Desktop"; }

}  // namespace vr
