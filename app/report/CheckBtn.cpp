#include "app/report/CheckBtn.h"

#include "app/Telva_Repair_MOVAppDelegate.h"

namespace {
Telva_Repair_MOVAppDelegate* target = nullptr;
}

CheckBtn::CheckBtn() : QCheckBox(nullptr) {
  setGeometry(3, 3, 15, 15);
  setText(QString());
  // The checkbox is clicked to toggle it; it does not take the keyboard
  // focus away from the form's fields.
  setFocusPolicy(Qt::NoFocus);
  QObject::connect(this, &QCheckBox::clicked, this, [this]() {
    if (target) target->checkClicked(this);
  });
}

std::shared_ptr<CheckBtn> CheckBtn::initWithFileClass(const std::shared_ptr<FileClass>& row) {
  std::shared_ptr<CheckBtn> b(new CheckBtn());
  b->fileClass = row;
  return b;
}

void CheckBtn::setApplicationDelegate(Telva_Repair_MOVAppDelegate* controller) { target = controller; }
Telva_Repair_MOVAppDelegate* CheckBtn::applicationDelegate() { return target; }

std::vector<CheckBtn*> CheckBtn::childrenOf(const QWidget* view) {
  // By the C++ type: the class has no meta-object of its own, so a
  // meta-object cast would take any checkbox.
  std::vector<CheckBtn*> found;
  if (!view) return found;
  for (QObject* child : view->children()) {
    if (auto* b = dynamic_cast<CheckBtn*>(child)) found.push_back(b);
  }
  return found;
}

void CheckBtn::takeAllOutOf(QWidget* view) {
  for (CheckBtn* b : childrenOf(view)) {
    b->hide();
    b->setParent(nullptr);
  }
}
