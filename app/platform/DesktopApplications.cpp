/*
 * Finds what a file can be opened with and builds the argument list to do it.
 * installedApplications walks the folders from applicationFolders, reads each desktop file through
 * readDesktopEntry and parseDesktopEntry, and keeps those that are visible and whose Exec line
 * execArguments can expand. programsOnPath gathers plain executables instead. Nothing is cached:
 * each call reads the environment and the disk again.
 */
#include "app/platform/DesktopApplications.h"

#include <unistd.h>

#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace vr {

namespace {

// The result is a view into the caller's text and lives no longer than it. Stripping '\r' at the
// end lets files with CRLF line endings parse.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The escapes of a string value: \s \n \t \r \\ (others stay as they are).
std::string unescapeValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    const char next = v[++i];
    switch (next) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default:
        out.push_back('\\');
        out.push_back(next);
    }
  }
  return out;
}

// An unset and an empty variable both give the fallback. Empty parts are dropped, so "/a::/b"
// yields "/a" and "/b".
std::vector<std::string> splitList(const char* value, const char* fallback) {
  std::string s = value && *value ? value : fallback;
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ':')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

// The error_code overload turns a missing or unreachable path into false instead of an exception.
// The regular-file test is needed because folders usually carry the execute permission as well.
bool isExecutableFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A name with a slash is tested as a path; a bare name is searched for on PATH.
bool programExists(const std::string& program) {
  if (program.find('/') != std::string::npos) return isExecutableFile(program);
  return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
}

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text) {
  DesktopEntry entry;
  bool seenGroup = false;
  bool inGroup = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Keys count only inside this one group, so a Name or Exec in a later group cannot replace
      // the main one.
      inGroup = line == "[Desktop Entry]";
      seenGroup = seenGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Localised keys ("Name[de]") are left to the plain key.
    const std::string_view key = trim(line.substr(0, eq));
    // This is the first of two unescaping passes for Exec; execArguments does the second inside
    // quotes. Four backslashes in a quoted part of the file become two here and one in the final
    // argument.
    const std::string value = unescapeValue(trim(line.substr(eq + 1)));
    if (key == "Type") {
      entry.type = value;
    } else if (key == "Name") {
      entry.name = value;
    } else if (key == "Exec") {
      entry.exec = value;
    } else if (key == "TryExec") {
      entry.tryExec = value;
    } else if (key == "Icon") {
      entry.icon = value;
    } else if (key == "Hidden") {
      entry.hidden = value == "true";
    } else if (key == "NoDisplay") {
      entry.noDisplay = value == "true";
    }
  }
  if (!seenGroup) return std::nullopt;
  return entry;
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A desktop entry is a few KiB; a huge file is not one.
  constexpr std::streamsize kLimit = 1 << 20;
  // One byte beyond the limit is asked for, so a file of exactly 1048576 bytes passes while a
  // longer one shows up as gcount() above kLimit. A shorter file sets the stream's fail bit, which
  // is why gcount() is checked and not the stream.
  std::string buffer(static_cast<size_t>(kLimit) + 1, '\0');
  in.read(buffer.data(), kLimit + 1);
  if (in.gcount() > kLimit) return std::nullopt;
  buffer.resize(static_cast<size_t>(in.gcount()));
  return parseDesktopEntry(buffer);
}

// Splits the Exec line into words and expands its % codes in a single pass. Substituted text goes
// straight into the current word and is never split again: with the name "My Player" and the file
// "/tmp/a b.mp4", the line "player --title %c %f" gives "player", "--title", "My Player", "/tmp/a
// b.mp4". An unterminated quote, a lone % at the end, an unknown code or an empty program gives
// nullopt.
std::optional<std::vector<std::string>> execArguments(const DesktopEntry& entry, const std::string& entryPath,
                                                      const std::string& file) {
  const std::string& exec = entry.exec;
  std::vector<std::string> args;
  std::string current;
  bool inToken = false;
  bool hasText = false;  // a quoted or literal part, kept even when empty
  bool usedFile = false;
  // A word that consisted only of codes that expand to nothing, such as %i without an icon, adds
  // no argument, whereas "" in quotes adds an empty one.
  auto endToken = [&]() {
    if (inToken && hasText) args.push_back(current);
    current.clear();
    inToken = false;
    hasText = false;
  };
  for (size_t i = 0; i < exec.size(); ++i) {
    const char ch = exec[i];
    if (ch == ' ' || ch == '\t' || ch == '\n') {
      endToken();
      continue;
    }
    inToken = true;
    if (ch == '"') {
      hasText = true;
      // Within quotes only %% is reduced; a code such as %f stays literal text there.
      for (++i;; ++i) {
        if (i >= exec.size()) return std::nullopt;  // unterminated quote
        const char q = exec[i];
        if (q == '"') break;
        if (q == '\\' && i + 1 < exec.size() &&
            (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\')) {
          current.push_back(exec[++i]);
        } else if (q == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
          current.push_back('%');
          ++i;
        } else {
          current.push_back(q);
        }
      }
      continue;
    }
    if (ch != '%') {
      current.push_back(ch);
      hasText = true;
      continue;
    }
    if (i + 1 >= exec.size()) return std::nullopt;
    const char code = exec[++i];
    // True when the code is a whole word by itself. %i needs this because it yields two arguments:
    // with the icon "play", "--icon" is pushed at once and "play" follows when the word ends.
    const bool standalone = current.empty() && !hasText &&
                            (i + 1 == exec.size() || exec[i + 1] == ' ' || exec[i + 1] == '\t');
    // The program comes from the line's own text, never from the file, the
    // name or the icon.
    if (args.empty() && code != '%' && std::string_view("dDnNvm").find(code) == std::string_view::npos) {
      return std::nullopt;
    }
    switch (code) {
      case '%':
        current.push_back('%');
        hasText = true;
        break;
      case 'f':
      case 'F':
      case 'u':
      case 'U':
        // The file as it is: a local path is a valid URL argument too.
        current += file;
        hasText = true;
        usedFile = true;
        break;
      case 'i':
        if (standalone && !entry.icon.empty()) {
          args.push_back("--icon");
          current = entry.icon;
          hasText = true;
        }
        break;
      case 'c':
        current += entry.name;
        hasText = true;
        break;
      case 'k':
        current += entryPath;
        hasText = true;
        break;
      case 'd':
      case 'D':
      case 'n':
      case 'N':
      case 'v':
      case 'm':
        break;  // deprecated: removed
      default:
        return std::nullopt;
    }
  }
  endToken();
  if (args.empty() || args.front().empty()) return std::nullopt;
  // A line without a file code still gets the file, as its last argument: "player" becomes
  // "player", "/tmp/a.mp4".
  if (!usedFile) args.push_back(file);
  return args;
}

// The order is the precedence: the user's own folder comes first, so its entries win over the
// system ones in installedApplications.
std::vector<std::string> applicationFolders() {
  std::vector<std::string> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const std::string home = dataHome && *dataHome ? dataHome : homeFolder() + "/.local/share";
  if (!home.empty()) folders.push_back(home + "/applications");
  for (const std::string& dir : splitList(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
    folders.push_back(dir + "/applications");
  }
  return folders;
}

std::vector<DesktopApplication> installedApplications() {
  // A desktop-file ID seen first hides the same ID further down, even when
  // the first one is hidden.
  std::set<std::string> seenIds;
  std::vector<DesktopApplication> apps;
  for (const std::string& folder : applicationFolders()) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // A folder that does not exist is normal here and is skipped.
    if (ec) continue;
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : it) {
      std::error_code fileEc;
      if (e.path().extension() == ".desktop" && e.is_regular_file(fileEc)) files.push_back(e.path());
    }
    // Directory order is unspecified. Sorting makes it predictable which file wins when two in one
    // folder share an ID, as "a-b.desktop" and "a/b.desktop" do.
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
      // The ID is the path below the folder with slashes turned into dashes:
      // "applications/kde/player.desktop" has the ID "kde-player.desktop".
      std::string id = p.lexically_relative(folder).generic_string();
      std::replace(id.begin(), id.end(), '/', '-');
      if (!seenIds.insert(id).second) continue;
      const std::optional<DesktopEntry> entry = readDesktopEntry(p.string());
      if (!entry || entry->type != "Application" || entry->hidden || entry->noDisplay || entry->exec.empty() ||
          entry->name.empty()) {
        continue;
      }
      if (!entry->tryExec.empty() && !programExists(entry->tryExec)) continue;
      // A trial expansion with a placeholder name; the arguments are dropped, and only whether the
      // line can be expanded matters.
      if (!execArguments(*entry, p.string(), "file")) continue;
      apps.push_back({entry->name, p.string(), true});
    }
  }
  // Names that differ only in case compare equal, and the stable sort keeps those in folder
  // precedence order.
  std::stable_sort(apps.begin(), apps.end(), [](const DesktopApplication& a, const DesktopApplication& b) {
    return QString::fromStdString(a.name).compare(QString::fromStdString(b.name), Qt::CaseInsensitive) < 0;
  });
  return apps;
}

// The first folder on PATH that holds an executable of a given name supplies its path, as in a
// shell lookup. The map also leaves the result sorted by name, byte by byte, so capitals come
// before small letters.
std::vector<DesktopApplication> programsOnPath() {
  std::map<std::string, std::string> byName;
  for (const std::string& dir : splitList(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin")) {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    for (const fs::directory_entry& e : it) {
      const std::string name = e.path().filename().string();
      // A file that is not executable is not recorded, so an executable of the same name in a
      // later folder is still found.
      if (byName.count(name) || !isExecutableFile(e.path())) continue;
      byName.emplace(name, e.path().string());
    }
  }
  std::vector<DesktopApplication> programs;
  programs.reserve(byName.size());
  for (const auto& [name, path] : byName) programs.push_back({name, path, false});
  return programs;
}

}  // namespace vr
