/*
 * Opens URLs, files and programs through the desktop's handlers or as detached processes. Opening
 * a file by application name first resolves the name to a path and then takes the by-path route,
 * which splits into desktop entries and plain executables. Failures come back as false, some with
 * a log line, and a true result says that the start succeeded, not how the program ended.
 */
#include "app/platform/QtWorkspace.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "app/platform/DesktopApplications.h"
#include "media/Log.h"

namespace vr {

bool QtWorkspace::openURL(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

std::optional<std::string> QtWorkspace::fullPathForApplication(const std::string& name) {
  const QString path = QStandardPaths::findExecutable(QString::fromStdString(name));
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

bool QtWorkspace::openFileWithApplication(const std::string& file, const std::string& appName) {
  const std::optional<std::string> app = fullPathForApplication(appName);
  if (!app) return false;
  return openFileWithApplicationAtPath(file, *app);
}

namespace {

// A desktop entry: its Exec line's program, found on PATH unless it is
// given as a path, with the arguments the line makes for the file.
bool openFileWithDesktopEntry(const std::string& file, const std::string& entryPath) {
  const std::optional<DesktopEntry> entry = readDesktopEntry(entryPath);
  // Empty for an unreadable entry, for another type such as Link, and for an Exec line that yields
  // no arguments. The code below relies on a present list holding at least the program.
  const std::optional<std::vector<std::string>> args =
      entry && entry->type == "Application" ? execArguments(*entry, entryPath, file) : std::nullopt;
  if (!args) {
    vr::log("Not an application entry: " + entryPath);
    return false;
  }
  const QString program = QString::fromStdString(args->front());
  // A name such as "gimp" is searched on PATH, while "/opt/x/run" is used as given and only
  // checked below.
  const QString found = program.contains('/') ? program : QStandardPaths::findExecutable(program);
  const QFileInfo info(found);
  if (found.isEmpty() || !info.isFile() || !info.isExecutable()) {
    vr::log("Program not found: " + args->front());
    return false;
  }
  QStringList arguments;
  // Starts at 1 because element 0 is the program. Each element stays one argument, so a file path
  // with spaces is not split.
  for (size_t i = 1; i < args->size(); ++i) arguments << QString::fromStdString((*args)[i]);
  return QProcess::startDetached(info.absoluteFilePath(), arguments);
}

}  // namespace

bool QtWorkspace::openFileWithApplicationAtPath(const std::string& file,
                                                const std::string& appPath) {
  const QFileInfo info(QString::fromStdString(appPath));
  // Tested before the executable check, since a desktop entry is a text file that need not have
  // the executable bit.
  if (info.isFile() && info.suffix() == "desktop") return openFileWithDesktopEntry(file, appPath);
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
  // The absolute path leaves out the file name: for "/videos/a.mov" the folder "/videos" is
  // opened.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

}  // namespace vr
