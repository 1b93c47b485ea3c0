/*
 * Lets the user pick one entry from a list that has a bold heading over each non-empty group.
 * Choices carry their path under kPathRole while headings carry none, and that difference drives
 * the rest: selectedPath reads the path back from the current selection, Open and a double click
 * accept only when there is one, and applyFilter hides choices but leaves headings in place.
 */
#include "app/platform/ApplicationPicker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vr {

namespace {

constexpr int kPathRole = Qt::UserRole;

void addHeading(QListWidget* list, const QString& text) {
  auto* item = new QListWidgetItem(text, list);
  QFont font = item->font();
  font.setBold(true);
  item->setFont(font);
  item->setFlags(Qt::NoItemFlags);  // a heading cannot be chosen
}

void addChoices(QListWidget* list, const std::vector<DesktopApplication>& choices) {
  for (const DesktopApplication& a : choices) {
    auto* item = new QListWidgetItem(QString::fromStdString(a.name), list);
    item->setData(kPathRole, QString::fromStdString(a.path));
    item->setToolTip(QString::fromStdString(a.path));
  }
}

}  // namespace

ApplicationPicker::ApplicationPicker(const std::vector<DesktopApplication>& applications,
                                     const std::vector<DesktopApplication>& programs, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("Open With");
  resize(420, 460);
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel("Choose the application to play the repaired file with.", this));
  filter_ = new QLineEdit(this);
  filter_->setPlaceholderText("Search");
  filter_->setClearButtonEnabled(true);
  v->addWidget(filter_);
  list_ = new QListWidget(this);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  if (!applications.empty()) {
    addHeading(list_, "Applications");
    addChoices(list_, applications);
  }
  if (!programs.empty()) {
    addHeading(list_, "Programs");
    addChoices(list_, programs);
  }
  v->addWidget(list_, 1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* cancel = new QPushButton("Cancel", this);
  open_ = new QPushButton("Open", this);
  open_->setDefault(true);
  row->addWidget(cancel);
  row->addWidget(open_);
  v->addLayout(row);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(open_, &QPushButton::clicked, this, [this]() {
    if (!selectedPath().empty()) accept();
  });
  // The clicked row is tested for a path, so a double click on a heading leaves the dialog open.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (item && !item->data(kPathRole).toString().isEmpty()) accept();
  });
  connect(list_, &QListWidget::itemSelectionChanged, this, [this]() { updateOpenButton(); });
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) { applyFilter(text); });
  // Nothing is selected yet, so this disables Open until the first choice. It needs open_ and
  // list_ to exist already.
  updateOpenButton();
  filter_->setFocus();
}

std::string ApplicationPicker::selectedPath() const {
  const QList<QListWidgetItem*> chosen = list_->selectedItems();
  if (chosen.isEmpty()) return {};
  return chosen.front()->data(kPathRole).toString().toStdString();
}

// Matches the shown name, not the path, and ignores case: "play" keeps "Media Player" and hides
// "Editor". Empty text is contained in every name, so clearing the field brings all choices back.
void ApplicationPicker::applyFilter(const QString& text) {
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    const bool heading = item->data(kPathRole).toString().isEmpty();
    item->setHidden(!heading && !item->text().contains(text, Qt::CaseInsensitive));
  }
}

void ApplicationPicker::updateOpenButton() { open_->setEnabled(!selectedPath().empty()); }

}  // namespace vr
