#pragma once
// The checkbox of one upload-list row. A click goes to the
// application controller's checkClicked(), which mirrors the new state into
// the row. The table's cells only borrow the checkbox: a cell that goes away
// gives it back (CheckBtn::takeOutOf) instead of deleting it.

#include <QCheckBox>

#include <memory>
#include <vector>

class FileClass;
class Telva_Repair_MOVAppDelegate;

class CheckBtn : public QCheckBox {
 public:
  // A 15 by 15 checkbox at (3, 3) with an empty title, owned by the row.
  static std::shared_ptr<CheckBtn> initWithFileClass(const std::shared_ptr<FileClass>& row);

  std::shared_ptr<FileClass> getFileClass() const { return fileClass.lock(); }
  std::weak_ptr<FileClass> fileClass;

  // The action's target: the application's controller (none: clicks only
  // toggle the box).
  static void setApplicationDelegate(Telva_Repair_MOVAppDelegate* controller);
  static Telva_Repair_MOVAppDelegate* applicationDelegate();

  // The checkboxes among the direct children of `view`, in child order.
  static std::vector<CheckBtn*> childrenOf(const QWidget* view);
  // Takes every checkbox out of `view` (its direct children) without
  // deleting them.
  static void takeAllOutOf(QWidget* view);

 private:
  CheckBtn();
};
