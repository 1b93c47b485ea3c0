#pragma once
// The check both engines make of a file they are to read before a job: a
// regular file that opens and gives its first byte. A named pipe is opened
// without waiting for a writer, so the check never hangs.

#include <string>

namespace vr {

// Opens `path` read-only (close-on-exec, non-blocking open) and checks it.
// Returns the descriptor, or -1 with `*problem` set to why the file cannot
// be read, in the system's words where the system gave a reason ("No such
// file or directory", "Permission denied", "Is a directory", ...).
int openReadableFile(const std::string& path, std::string* problem);

// The same check with the descriptor closed again: empty when the file can
// be read, otherwise the reason.
std::string readableFileProblem(const std::string& path);

// The same-file rule both engines apply before writing the repaired file, so
// that it never replaces one of the files it is made from: the two paths (or
// the open file and the path) name the same file, links and other spellings
// resolved (same device and inode). False when either cannot be looked up.
bool sameFile(const std::string& a, const std::string& b);
bool sameFile(int fd, const std::string& path);

}  // namespace vr
