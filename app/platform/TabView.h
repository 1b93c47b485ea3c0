#pragma once
// A tab view without visible tabs: pages carry identifiers and are selected
// by identifier or by moving to the next page.

#include <QStackedWidget>
#include <QString>
#include <vector>

namespace vr {

class TabView : public QStackedWidget {
 public:
  explicit TabView(QWidget* parent = nullptr) : QStackedWidget(parent) {}

  void addTabViewItem(const QString& identifier, QWidget* page);
  // Unknown identifiers change nothing.
  void selectTabViewItemWithIdentifier(const QString& identifier);
  // Stays on the last page.
  void selectNextTabViewItem();
  QString selectedIdentifier() const;
  QWidget* pageWithIdentifier(const QString& identifier) const;

 private:
  std::vector<QString> identifiers_;
};

}  // namespace vr
