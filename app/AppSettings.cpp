/*
 * Derives the folder-dependent settings from one path; the default path comes from
 * QCoreApplication, so the application object must exist before defaults() is called.
 */
#include "app/AppSettings.h"

#include <QCoreApplication>

namespace vr {

AppSettings AppSettings::forBundle(const std::string& bundlePath) {
  AppSettings s;
  s.bundlePath = bundlePath;
  s.installFolder = bundlePath;
  s.updaterAgentPath = s.installFolder + "/.Pellor/Quillet";
  s.updaterBundlePath = s.installFolder + "/.Pellor/Pellor";
  return s;
}

AppSettings AppSettings::defaults() {
  return forBundle(QCoreApplication::applicationDirPath().toStdString());
}

}  // namespace vr
