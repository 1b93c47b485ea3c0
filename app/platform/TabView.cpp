/*
 * Keeps identifiers_ in step with the stacked widget's pages, so entry i names page i. That holds
 * as long as pages are added through addTabViewItem and none are removed or inserted elsewhere.
 * When an identifier repeats, lookups find the first page.
 */
#include "app/platform/TabView.h"

namespace vr {

void TabView::addTabViewItem(const QString& identifier, QWidget* page) {
  addWidget(page);
  identifiers_.push_back(identifier);
}

void TabView::selectTabViewItemWithIdentifier(const QString& identifier) {
  for (size_t i = 0; i < identifiers_.size(); ++i) {
    if (identifiers_[i] == identifier) {
      setCurrentIndex(static_cast<int>(i));
      return;
    }
  }
}

void TabView::selectNextTabViewItem() {
  if (currentIndex() + 1 < count()) setCurrentIndex(currentIndex() + 1);
}

QString TabView::selectedIdentifier() const {
  const int i = currentIndex();
  // An empty view has index -1 and yields an empty string.
  if (i < 0 || static_cast<size_t>(i) >= identifiers_.size()) return {};
  return identifiers_[static_cast<size_t>(i)];
}

QWidget* TabView::pageWithIdentifier(const QString& identifier) const {
  for (size_t i = 0; i < identifiers_.size(); ++i) {
    if (identifiers_[i] == identifier) return widget(static_cast<int>(i));
  }
  return nullptr;
}

}  // namespace vr
