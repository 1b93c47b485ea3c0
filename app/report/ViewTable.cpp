#include "app/report/ViewTable.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace vr {

namespace {
const char* kIdentifierProperty = "vrCellIdentifier";
const char* kRowProperty = "vrRowIndex";
}  // namespace

ViewTable::ViewTable(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(1, 1, 1, 1);
  v->setSpacing(0);
  header_ = new QWidget(this);
  header_->setFixedHeight(22);
  header_->setObjectName("viewTableHeader");
  header_->setStyleSheet("#viewTableHeader { background:#eef1f5; border-bottom:1px solid #d5dbe3; }");
  v->addWidget(header_);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_ = new QWidget();
  body_->setObjectName("viewTableBody");
  body_->setStyleSheet("#viewTableBody { background:white; }");
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(0);
  bodyLayout_->addStretch(1);
  scroll->setWidget(body_);
  v->addWidget(scroll, 1);
  pool_ = new QWidget(this);
  pool_->hide();
}

ViewTable::~ViewTable() = default;

void ViewTable::addTableColumn(const QString& identifier, const QString& title, int width) {
  columns_.push_back({identifier, title, width});
  auto* l = new QLabel(title, header_);
  l->setStyleSheet("color:#555555; font-size:11pt;");
  int x = 0;
  for (size_t i = 0; i + 1 < columns_.size(); ++i) x += columns_[i].width;
  l->move(x + 6, 3);
}

void ViewTable::registerTemplate(const QString& identifier, std::function<QWidget*()> make) {
  templates_[identifier] = std::move(make);
}

QWidget* ViewTable::makeViewWithIdentifier(const QString& identifier) {
  auto& waiting = reusable_[identifier];
  if (!waiting.empty()) {
    QWidget* cell = waiting.back();
    waiting.pop_back();
    return cell;
  }
  auto t = templates_.find(identifier);
  if (t == templates_.end() || !t->second) return nullptr;
  QWidget* cell = t->second();
  if (!cell) return nullptr;
  cell->setProperty(kIdentifierProperty, identifier);
  cell->setParent(pool_);
  ++madeCells_;
  return cell;
}

void ViewTable::recycle(QWidget* cell) {
  if (!cell) return;
  cell->hide();
  cell->setParent(pool_);
  const QString id = cell->property(kIdentifierProperty).toString();
  auto& waiting = reusable_[id];
  if (std::find(waiting.begin(), waiting.end(), cell) == waiting.end()) waiting.push_back(cell);
}

void ViewTable::reloadData() {
  // The shown cells go back for reuse; they are handed out last in, first
  // out, so a row shown next usually receives a cell that held another row.
  for (Row& row : rows_) {
    for (QWidget* cell : row.cells) recycle(cell);
    delete row.view;
  }
  rows_.clear();
  const int count = dataSource_ ? std::max(0, dataSource_->numberOfRowsInTableView(this)) : 0;
  for (int r = 0; r < count; ++r) {
    Row row;
    row.view = new QWidget(body_);
    row.view->setFixedHeight(kRowHeight);
    row.view->setAutoFillBackground(true);
    row.view->setProperty(kRowProperty, r);
    row.view->installEventFilter(this);
    for (const Column& c : columns_) {
      QWidget* cell = dataSource_->viewForTableColumn(this, c.identifier, r);
      if (cell) {
        // A cell made elsewhere is taken in as well.
        if (cell->property(kIdentifierProperty).isNull()) cell->setProperty(kIdentifierProperty, c.identifier);
        auto& waiting = reusable_[cell->property(kIdentifierProperty).toString()];
        waiting.erase(std::remove(waiting.begin(), waiting.end(), cell), waiting.end());
        cell->setParent(row.view);
        cell->installEventFilter(this);
        cell->show();
      }
      row.cells.push_back(cell);
    }
    layoutRow(row);
    bodyLayout_->insertWidget(bodyLayout_->count() - 1, row.view);
    row.view->show();
    rows_.push_back(std::move(row));
  }
  if (selectedRow_ >= count) selectedRow_ = -1;
  updateSelectionLook();
}

void ViewTable::layoutRow(Row& row) {
  int x = 0;
  const int total = body_->width() > 0 ? body_->width() : width();
  for (size_t i = 0; i < columns_.size(); ++i) {
    int w = columns_[i].width;
    if (w <= 0) w = std::max(40, total - x);
    if (QWidget* cell = row.cells[i]) cell->setGeometry(x, 0, w, kRowHeight);
    x += w;
  }
}

void ViewTable::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  for (Row& row : rows_) layoutRow(row);
}

void ViewTable::selectRow(int row) {
  selectedRow_ = row >= 0 && row < numberOfRows() ? row : -1;
  updateSelectionLook();
}

void ViewTable::updateSelectionLook() {
  for (size_t i = 0; i < rows_.size(); ++i) {
    QPalette pal = rows_[i].view->palette();
    pal.setColor(QPalette::Window, int(i) == selectedRow_ ? QColor(220, 236, 251) : QColor(Qt::white));
    rows_[i].view->setPalette(pal);
  }
}

QWidget* ViewTable::viewAtColumn(int column, int row) const {
  if (row < 0 || row >= numberOfRows() || column < 0 || column >= numberOfColumns()) return nullptr;
  return rows_[size_t(row)].cells[size_t(column)];
}

bool ViewTable::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && isEnabled()) {
    auto* w = qobject_cast<QWidget*>(watched);
    while (w && w != body_ && w->property(kRowProperty).isNull()) w = w->parentWidget();
    if (w && !w->property(kRowProperty).isNull()) selectRow(w->property(kRowProperty).toInt());
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace vr
