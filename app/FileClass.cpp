/*
 * Builds a row under a shared_ptr before its checkbox, which is handed that shared row;
 * setSelected() tolerates a missing checkbox.
 */
#include "app/FileClass.h"

#include "app/report/CheckBtn.h"

FileClass::~FileClass() = default;

std::shared_ptr<FileClass> FileClass::initWithFilePath(const std::string& path) {
  auto row = std::make_shared<FileClass>();
  row->filePath = path;
  row->btn = CheckBtn::initWithFileClass(row);
  return row;
}

void FileClass::setSelected(bool selected) {
  select = selected;
  if (btn) btn->setChecked(selected);
}
