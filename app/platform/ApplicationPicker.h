#pragma once
// The choice of an application to open a file with: the installed
// applications by name, then the programs on PATH, with a field that
// narrows the list as the user types.

#include <QDialog>
#include <string>
#include <vector>

#include "app/platform/DesktopApplications.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace vr {

class ApplicationPicker : public QDialog {
 public:
  ApplicationPicker(const std::vector<DesktopApplication>& applications,
                    const std::vector<DesktopApplication>& programs, QWidget* parent = nullptr);

  // The chosen entry's desktop file or program; empty before a choice.
  std::string selectedPath() const;
  QListWidget* list() const { return list_; }
  QLineEdit* filterField() const { return filter_; }

 private:
  void applyFilter(const QString& text);
  void updateOpenButton();

  QLineEdit* filter_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* open_ = nullptr;
};

}  // namespace vr
