#pragma once
// One row of the problem report's upload list: a file, whether
// it is to be uploaded, and the row's checkbox. The row owns its checkbox;
// the checkbox refers back to the row for the row's whole life.

#include <memory>
#include <string>

class CheckBtn;

class FileClass : public std::enable_shared_from_this<FileClass> {
 public:
  FileClass() = default;
  ~FileClass();
  FileClass(const FileClass&) = delete;
  FileClass& operator=(const FileClass&) = delete;

  // Stores the path and makes the row's checkbox; the row starts unchecked.
  // Needs the application object (the checkbox is a widget).
  static std::shared_ptr<FileClass> initWithFilePath(const std::string& path);

  // Sets the flag and the checkbox's state alike.
  void setSelected(bool selected);
  // The flag alone.
  void setSelect(bool selected) { select = selected; }

  std::string filePath;
  std::shared_ptr<CheckBtn> btn;
  bool select = false;
};
