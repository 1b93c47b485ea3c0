/*
 * Opens URLs and starts programs for the desktop. openFileWithApplication turns a name into a path
 * and passes it to openFileWithApplicationAtPath, which checks the path before starting anything.
 * A true result says that the launch went through, not how the program fared afterwards.
 */
#include "app/platform/QtWorkspace.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "media/Log.h"

namespace vr {

bool QtWorkspace::openURL(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

std::optional<std::string> QtWorkspace::fullPathForApplication(const std::string& name) {
  // Gives an empty path when no executable of that name is found, which becomes nullopt.
  const QString path = QStandardPaths::findExecutable(QString::fromStdString(name));
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

bool QtWorkspace::openFileWithApplication(const std::string& file, const std::string& appName) {
  const std::optional<std::string> app = fullPathForApplication(appName);
  if (!app) return false;
  return openFileWithApplicationAtPath(file, *app);
}

bool QtWorkspace::openFileWithApplicationAtPath(const std::string& file,
                                                const std::string& appPath) {
  const QFileInfo info(QString::fromStdString(appPath));
  // A folder can carry the executable bit too, so both tests are needed.
  if (!info.isFile() || !info.isExecutable()) {
    vr::log("Not a program: " + appPath);
    return false;
  }
  return QProcess::startDetached(info.absoluteFilePath(), {QString::fromStdString(file)});
}

bool QtWorkspace::launchApplicationAtPath(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  if (!info.isFile() || !info.isExecutable()) return false;
  return QProcess::startDetached(info.absoluteFilePath(), {});
}

bool QtWorkspace::activateFileViewerSelectingFile(const std::string& path) {
  // The desktop's file browser is opened on the folder that holds the file.
  const QFileInfo info(QString::fromStdString(path));
  // absolutePath() leaves out the file name: "/a/b/c.mov" opens "/a/b".
  return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

}  // namespace vr
