#include "app/AppSettings.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QUrl>

namespace vr {

namespace {

constexpr const char* kDataFolderName = "varnek-video-repair";

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileUrl(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

AppSettings AppSettings::forBundle(const std::string& bundlePath) {
  AppSettings s;
  s.bundlePath = bundlePath;
  s.installFolder = bundlePath;
  s.updaterAgentPath = s.installFolder + "/.Pellor/Quillet";
  s.updaterBundlePath = s.installFolder + "/.Pellor/Pellor";
  s.manualFile = bundlePath + "/manual/index.html";
  s.manualLocation = fileUrl(s.manualFile);
  s.earlierManualLocation = s.manualLocation;
  s.referenceHelpPage = s.manualLocation + "#reference-file";
  s.iconFile = bundlePath + "/varnek-video-repair.png";
  return s;
}

AppSettings AppSettings::forExecutableFolder(const std::string& folder) {
  std::string prefix = parentOf(folder);
  if (prefix == "/") prefix.clear();
  const std::string data = prefix + "/share/" + kDataFolderName;
  if (!isDirectory(data)) return forBundle(folder);  // the build tree
  AppSettings s = forBundle(data);
  s.installFolder = prefix + "/lib/" + kDataFolderName;
  s.updaterAgentPath = s.installFolder + "/.Pellor/Quillet";
  s.updaterBundlePath = s.installFolder + "/.Pellor/Pellor";
  s.iconFile = prefix + "/share/icons/hicolor/128x128/apps/varnek-video-repair.png";
  return s;
}

AppSettings AppSettings::defaults() {
  return forExecutableFolder(QCoreApplication::applicationDirPath().toStdString());
}

}  // namespace vr
