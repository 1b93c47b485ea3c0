#include "app/platform/QtDialogRunner.h"

#include <QDialog>

#include "app/platform/ModalState.h"
#include "app/platform/WindowPlacement.h"

namespace vr {

void QtDialogRunner::runModal(QWidget* dialog) {
  auto* d = qobject_cast<QDialog*>(dialog);
  if (!d) {
    if (dialog) dialog->show();
    return;
  }
  if (d->isVisible()) return;  // already running: a second run would nest
  d->setWindowModality(Qt::ApplicationModal);
  // Over the window it belongs to, at the same spot every time.
  if (const QWidget* over = d->parentWidget() ? d->parentWidget()->window() : nullptr; over && over->isVisible())
    placeDialogOverWindow(d, over);
  ModalState::Scope modal;
  d->exec();
}

void QtDialogRunner::endModal(QWidget* dialog) {
  if (auto* d = qobject_cast<QDialog*>(dialog)) {
    // Makes exec() in runModal return. It does not pass through reject(), which a DialogWindow
    // overrides.
    if (d->isVisible()) d->done(QDialog::Accepted);
  } else if (dialog) {
    dialog->hide();
  }
}

bool QtDialogRunner::isShown(const QWidget* dialog) const { return dialog && dialog->isVisible(); }

}  // namespace vr
