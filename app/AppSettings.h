#pragma once
// Fixed settings of the application, with their defaults. Desktop locations
// of the application's other platforms map to Linux as follows:
// - the application bundle is the folder that holds the executable; its
//   bundle information is "Contents/Info.plist" in that folder (written by
//   the build), and the install folder is the bundle folder itself;
// - the updater is a program under the install folder: the agent
//   ".Pellor/Quillet" (launched to update) and ".Pellor/Pellor" (launched
//   when the user asked and no update is announced);
// - the Applications folder, where a player may be picked, is /usr/bin/;
//   the outside player is the program "vlc" found on PATH;
// - the manuals live under /opt.

#include <string>

namespace vr {

struct AppSettings {
  std::string bundlePath;
  std::string installFolder;
  std::string updaterAgentPath;   // installFolder + "/.Pellor/Quillet"
  std::string updaterBundlePath;  // installFolder + "/.Pellor/Pellor"

  std::string manualLocation =
      "file:///opt/Varnek%20Video%20Repair/Manual/Varnek%20Video%20Repair/HTML/index.html";
  std::string earlierManualLocation =
      "file:///opt/Telva%20Repair%20MOV/Manual/Telva%20Repair%20MOV/HTML/index.html";
  std::string applicationsFolder = "/usr/bin/";
  std::string playerName = "vlc";
  std::string playerDownloadPage = "https://www.videolan.org/vlc/";
  std::string referenceHelpPage = "https://support.varnek-video-repair.example/reference-file";
  std::string supportContactPage = "https://support.varnek-video-repair.example/contact";

  // The update check waits at most this long for the version list.
  int updateCheckTimeoutMs = 5000;
  // Only https version lists, unless tests allow file and loopback addresses.
  bool allowLocalVersionList = false;

  std::string bundleInfoPath() const { return bundlePath + "/Contents/Info.plist"; }

  // Defaults for a bundle folder; installFolder and the updater follow it.
  static AppSettings forBundle(const std::string& bundlePath);
  // Defaults for the running executable.
  static AppSettings defaults();
};

}  // namespace vr
