#pragma once
// One row of the problem report's upload list (Part 3.110): a file and
// whether it is to be uploaded. The row's checkbox belongs to the report
// window, which is built with the problem report.

#include <memory>
#include <string>

class FileClass {
 public:
  static std::shared_ptr<FileClass> initWithFilePath(const std::string& path) {
    auto row = std::make_shared<FileClass>();
    row->filePath = path;
    return row;
  }

  void setSelected(bool selected) { select = selected; }
  void setSelect(bool selected) { select = selected; }

  std::string filePath;
  bool select = false;
};
