/*
 * Shows an alert as a message box in a nested event loop and translates the clicked button into
 * the alert's return code. It also holds the count of modal runs, which the alert raises while its
 * box is open.
 */
#include "app/platform/QtAlertPresenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "app/platform/ModalState.h"

namespace vr {

namespace {
// A count and not a flag, because runs nest: an alert opened from a dialog raises it from 1 to 2,
// and closing the alert must leave it at 1.
int modalDepth = 0;
}

int ModalState::depth() { return modalDepth; }
ModalState::Scope::Scope() { ++modalDepth; }
ModalState::Scope::~Scope() { --modalDepth; }

int QtAlertPresenter::runAlert(const AlertSpec& alert) {
  QMessageBox box;
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(QString::fromStdString(alert.title));
  box.setText(QString::fromStdString(alert.title));
  box.setInformativeText(QString::fromStdString(alert.message));
  box.setIcon(QMessageBox::Information);
  QPushButton* defaultButton =
      box.addButton(QString::fromStdString(alert.defaultButton), QMessageBox::AcceptRole);
  QPushButton* alternateButton = nullptr;
  QPushButton* otherButton = nullptr;
  if (!alert.alternateButton.empty()) {
    // As the only button with the reject role, this is the one Escape triggers.
    alternateButton =
        box.addButton(QString::fromStdString(alert.alternateButton), QMessageBox::RejectRole);
  }
  if (!alert.otherButton.empty()) {
    otherButton = box.addButton(QString::fromStdString(alert.otherButton), QMessageBox::ActionRole);
  }
  box.setDefaultButton(defaultButton);
  {
    // The scope ends with exec(), so the run no longer counts when the answer is evaluated.
    ModalState::Scope modal;
    box.exec();
  }
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == defaultButton) return kAlertDefaultReturn;
  if (alternateButton && clicked == alternateButton) return kAlertAlternateReturn;
  if (otherButton && clicked == otherButton) return kAlertOtherReturn;
  // Closed without a button (Escape on a one-button alert): the default.
  return alternateButton ? kAlertAlternateReturn : kAlertDefaultReturn;
}

}  // namespace vr
