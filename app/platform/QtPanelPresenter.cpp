/*
 * Shows open, save and application panels as Qt dialogs and turns each one's finished signal into
 * a single completion call. An open request branches first: a request for executables goes to the
 * application picker, and the rest go to a file dialog set up from the options. Each begin call
 * returns while its dialog is still up, so the answer arrives later from the event loop. A dialog
 * owns itself until its finished handler has copied the choice out and scheduled the deletion.
 */
#include "app/platform/QtPanelPresenter.h"

#include <QFileDialog>
#include <QStringList>

#include "app/platform/ApplicationPicker.h"
#include "app/platform/DesktopApplications.h"

namespace vr {

namespace {

QString nameFilterFor(const OpenPanelOptions& options) {
  if (options.allowedFileTypes.empty()) return {};
  QStringList patterns;
  for (const std::string& type : options.allowedFileTypes) {
    const QString ext = QString::fromStdString(type);
    patterns << "*." + ext.toLower() << "*." + ext.toUpper();
  }
  return "Files (" + patterns.join(' ') + ")";
}

}  // namespace

namespace {

// The choice of a program: the installed applications and the programs on
// PATH, rather than a folder of files.
void beginApplicationPanel(QWidget* sheetWindow, OpenPanelCompletion completion) {
  auto* picker = new ApplicationPicker(installedApplications(), programsOnPath(), sheetWindow);
  picker->setWindowModality(sheetWindow ? Qt::WindowModal : Qt::ApplicationModal);
  // The completion moves into the handler because this function has returned long before the user
  // answers.
  QObject::connect(picker, &QDialog::finished, picker, [picker, completion = std::move(completion)](int result) {
    const std::string path = picker->selectedPath();
    // Accepting with nothing selected counts as a cancel, so an OK answer carries exactly one
    // non-empty path.
    const bool chosen = result == QDialog::Accepted && !path.empty();
    // Deletion is deferred because this code runs inside the picker's own signal; deleting it here
    // would destroy the sender while it is emitting.
    picker->deleteLater();
    if (completion) completion(chosen ? kPanelOK : kPanelCancel, chosen ? std::vector<std::string>{path}
                                                                        : std::vector<std::string>{});
  });
  picker->open();
}

}  // namespace

void QtPanelPresenter::beginOpenPanel(const OpenPanelOptions& options, QWidget* sheetWindow,
                                      OpenPanelCompletion completion) {
  // The picker takes none of the other options, so file types, start folder and multiple selection
  // have no effect on this path.
  if (options.allowsExecutablesOnly) {
    beginApplicationPanel(sheetWindow, std::move(completion));
    return;
  }
  auto* dialog = new QFileDialog(sheetWindow);
  // Set before the other properties, since Qt expects this option to be settled before the dialog
  // is configured.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setWindowModality(sheetWindow ? Qt::WindowModal : Qt::ApplicationModal);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Folder mode applies only when files are ruled out, and it wins over multiple selection:
  // folders only plus multiple selection still picks one folder.
  if (options.canChooseDirectories && !options.canChooseFiles) {
    dialog->setFileMode(QFileDialog::Directory);
  } else if (options.allowsMultipleSelection) {
    dialog->setFileMode(QFileDialog::ExistingFiles);
  } else {
    dialog->setFileMode(QFileDialog::ExistingFile);
  }
  const QString filter = nameFilterFor(options);
  if (!filter.isEmpty()) dialog->setNameFilter(filter);
  if (!options.directory.empty()) dialog->setDirectory(QString::fromStdString(options.directory));
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog, completion = std::move(completion)](int result) {
                     std::vector<std::string> paths;
                     // Gathered whatever the result, so the list may be filled even on a cancel; a
                     // completion must go by the answer, not by the list.
                     for (const QString& p : dialog->selectedFiles()) paths.push_back(p.toStdString());
                     const int answer = result == QDialog::Accepted ? kPanelOK : kPanelCancel;
                     dialog->deleteLater();
                     if (completion) completion(answer, paths);
                   });
  dialog->open();
}

void QtPanelPresenter::beginSavePanel(const SavePanelOptions& options, QWidget* sheetWindow,
                                      SavePanelCompletion completion) {
  auto* dialog = new QFileDialog(sheetWindow);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setWindowModality(sheetWindow ? Qt::WindowModal : Qt::ApplicationModal);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // The chosen name becomes a new folder; an existing one is reported by the
  // save itself, so the panel asks nothing.
  dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
  // The read-only option takes away the dialog's means of creating folders, hence the negation.
  dialog->setOption(QFileDialog::ReadOnly, !options.canCreateDirectories);
  if (!options.prompt.empty()) {
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(options.prompt));
  }
  if (!options.directory.empty()) dialog->setDirectory(QString::fromStdString(options.directory));
  if (!options.nameFieldStringValue.empty()) {
    dialog->selectFile(QString::fromStdString(options.nameFieldStringValue));
  }
  // Added to the current filter bits, because setting Hidden alone would drop the flags that list
  // files and folders.
  if (options.showsHiddenFiles) dialog->setFilter(dialog->filter() | QDir::Hidden);
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog, completion = std::move(completion)](int result) {
                     const QStringList files = dialog->selectedFiles();
                     const std::string path = files.isEmpty() ? std::string() : files.first().toStdString();
                     // An accepted dialog without a path is reported as a cancel, so OK comes with
                     // a non-empty path.
                     const int answer =
                         result == QDialog::Accepted && !path.empty() ? kPanelOK : kPanelCancel;
                     dialog->deleteLater();
                     if (completion) completion(answer, path);
                   });
  dialog->open();
}

}  // namespace vr
