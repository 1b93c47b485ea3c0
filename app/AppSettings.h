#pragma once
// Fixed settings of the application, with their defaults. Where a desktop
// location has no Linux twin, the Linux equivalent is:
// - the application bundle is the folder of the application's own data: its
//   bundle information "Contents/Info.plist" and its manual
//   "manual/index.html". Installed under a prefix P (P/bin holds the
//   program) it is P/share/varnek-video-repair; in the build tree it is the
//   folder that holds the executable;
// - the install folder holds the updater, a program outside this system:
//   the agent ".Pellor/Quillet" (launched to update) and ".Pellor/Pellor"
//   (launched when the user asked and no update is announced); installed it
//   is P/lib/varnek-video-repair, in the build tree the bundle folder;
// - the Applications folder, where a player may be picked, is /usr/bin/;
//   the outside player is the program "vlc" found on PATH;
// - both manual locations are the installed manual; the reference page's
//   help link is its section on reference files.

#include <string>

namespace vr {

struct AppSettings {
  std::string bundlePath;
  std::string installFolder;
  std::string updaterAgentPath;   // installFolder + "/.Pellor/Quillet"
  std::string updaterBundlePath;  // installFolder + "/.Pellor/Pellor"

  std::string manualFile;             // bundlePath + "/manual/index.html"
  std::string manualLocation;         // its file URL
  std::string earlierManualLocation;  // the same manual
  std::string referenceHelpPage;      // manualLocation + "#reference-file"
  // The application's icon (also the desktop entry's): installed
  // P/share/icons/hicolor/128x128/apps/varnek-video-repair.png, in the build
  // tree beside the executable.
  std::string iconFile;
  std::string applicationsFolder = "/usr/bin/";
  std::string playerName = "vlc";
  std::string playerDownloadPage = "https://www.videolan.org/vlc/";
  std::string supportContactPage = "https://support.varnek-video-repair.example/contact";

  // The update check waits at most this long for the version list.
  int updateCheckTimeoutMs = 5000;
  // Only https version lists, unless tests allow file and loopback addresses.
  bool allowLocalVersionList = false;

  std::string bundleInfoPath() const { return bundlePath + "/Contents/Info.plist"; }

  // Defaults for a bundle folder; the install folder, the updater, the
  // manual and the icon follow it.
  static AppSettings forBundle(const std::string& bundlePath);
  // Defaults for an executable in this folder: an installed layout when the
  // folder's parent holds share/varnek-video-repair, else the build tree.
  static AppSettings forExecutableFolder(const std::string& folder);
  // Defaults for the running executable.
  static AppSettings defaults();
};

}  // namespace vr
