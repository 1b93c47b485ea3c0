#pragma once
// The repaired file of both engines, written all or nothing. It is made as
// an unnamed file in the output's folder (or, where the file system has no
// unnamed files, under a short hidden side name there), written through
// fd(), and given the output's name only by commit(), once it is complete and
// on disk. Until then a file already at the output path stays as it was; a
// job that fails, or a process that is killed, leaves it so.
//
// A file that is replaced keeps what its owner set on it: its mode, and its
// owner, group and extended attributes where the process may set them. Its
// other hard links keep the old content (a replacement is a new file). A
// symbolic link at the output path stays: the file it leads to is replaced.
// A path that names a device is written directly (nothing can stand in for
// it there).
//
// Side names are of the form ".repair-HOST-PID-N.part" whatever the output's
// name, so that any name the file system takes works. A process killed while
// it had one leaves it behind; the next output made in that folder removes
// the side files of this machine's ended processes.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace vr {

class OutputFile {
 public:
  // The mode of a file made anew (none stood at the path): the usual one
  // (0666 less the umask), or 0600 for a file no other user may read.
  enum class NewFile { kShared, kPrivate };

  // Prepares the file that is to take `path`'s place. Null, with `*problem`
  // saying why in the system's words, when it cannot be made there.
  static std::unique_ptr<OutputFile> create(const std::string& path, NewFile newFile, std::string* problem);
  // Not committed: the file goes (an unnamed one with its descriptor, a
  // side name is removed); whatever stood at the path stays.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Open for reading and writing, at offset 0 when made.
  int fd() const { return fd_; }
  // The path names a device or a pipe, which is written directly.
  bool direct() const { return direct_; }
  // The file the output replaces: the path with its symbolic links followed.
  const std::string& target() const { return target_; }

  // Makes the written file durable, gives it the attributes of the file it
  // replaces and the output's name, and makes the name durable. False, with
  // `*problem`, when any of this fails: the new file is then gone and the
  // path holds what it held before.
  bool commit(std::string* problem);
  // The path still names what it named when this file was made: the same
  // file, or nothing.
  bool pathUnchanged() const;

 private:
  OutputFile() = default;
  bool name(std::string* problem);
  void takeAttributesOf(const std::string& replaced, const struct stat& st);

  int fd_ = -1;
  bool direct_ = false;
  bool unnamed_ = false;
  bool committed_ = false;
  mode_t newFileMode_ = 0600;
  std::string target_;
  std::string folder_;
  std::string side_;  // the side name while the file has one
  // What stood at the path when this file was made (no device: nothing).
  dev_t replacedDev_ = 0;
  ino_t replacedIno_ = 0;
  bool replacedExisted_ = false;
};

// Removes from `folder` the side files that outputs of this machine's ended
// processes left there (only regular files of this user, or any user for
// root, whose side files take the owner of the file they replace); the count
// removed.
int removeLeftoverSideFiles(const std::string& folder);

}  // namespace vr
