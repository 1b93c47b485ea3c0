#include "app/MainWindow.h"

#include <QCloseEvent>

#include "app/Telva_Repair_MOVAppDelegate.h"
#include "app/platform/WindowPlacement.h"

namespace vr {

MainWindow::MainWindow(Telva_Repair_MOVAppDelegate* delegate, QWidget* parent)
    : QWidget(parent, Qt::Window), delegate_(delegate) {}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (delegate_ && !delegate_->windowShouldClose()) {
    event->ignore();
    return;
  }
  event->accept();
  if (delegate_) delegate_->windowWillClose();
}

void MainWindow::showEvent(QShowEvent* event) {
  if (!placed_ && !event->spontaneous()) {
    placed_ = true;
    placeCentredInsideScreen(this, availableAreaAt(frameGeometry().center()).center());
  }
  QWidget::showEvent(event);
}

}  // namespace vr
