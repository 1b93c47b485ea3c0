/*
 * Turns a rejection of the dialog into a call of the cancel action, leaving the window open.
 */
#include "app/platform/DialogWindow.h"

namespace vr {

DialogWindow::DialogWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setModal(true);
}

void DialogWindow::reject() {
  if (cancelAction_) cancelAction_();
}

}  // namespace vr
