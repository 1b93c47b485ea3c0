#pragma once
// The applications a user can open a file with: the desktop entries of the
// XDG application folders, and the programs on PATH. A desktop entry's Exec
// line becomes a program and its arguments, with the file as an argument of
// its own; nothing goes through a shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vr {

// The keys of a desktop entry's "Desktop Entry" group that choosing and
// starting an application needs.
struct DesktopEntry {
  std::string type;
  std::string name;
  std::string exec;
  std::string tryExec;
  std::string icon;
  bool hidden = false;
  bool noDisplay = false;
};

// None for a file without a "Desktop Entry" group.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);
std::optional<DesktopEntry> readDesktopEntry(const std::string& path);

// The program and its arguments that open `file` with the entry (read from
// `entryPath`): the field codes %f, %F, %u and %U become the file, as it
// is; %i, %c and %k the icon, name and entry path; %% a percent sign; the
// deprecated codes go. Inside quotes nothing is replaced, so the file is
// never part of a quoted command text. An Exec line without a file code
// gets the file as its last argument. None for an empty or malformed line.
std::optional<std::vector<std::string>> execArguments(const DesktopEntry& entry, const std::string& entryPath,
                                                      const std::string& file);

struct DesktopApplication {
  std::string name;  // as shown to the user
  std::string path;  // the desktop entry's file, or the program
  bool desktopEntry = false;
};

// $XDG_DATA_HOME/applications (by default ~/.local/share/applications),
// then each of $XDG_DATA_DIRS (by default /usr/local/share:/usr/share)
// with /applications, in that order of precedence.
std::vector<std::string> applicationFolders();

// The desktop entries of type Application that a user can choose (not
// hidden, not marked NoDisplay, with an Exec line, and with their TryExec
// program present), the first of each desktop-file ID, sorted by name.
std::vector<DesktopApplication> installedApplications();

// The executable files in the PATH folders, the first of each name,
// sorted by name.
std::vector<DesktopApplication> programsOnPath();

}  // namespace vr
