#pragma once
// A table whose cells are views that its data source makes. Cell views are
// made from templates registered by
// identifier; on each reload the table takes back the cells it shows and
// hands them out again through makeViewWithIdentifier, so a data source
// always receives a reused cell that may still hold another row's content.

#include <QFrame>
#include <QString>

#include <functional>
#include <map>
#include <vector>

class QVBoxLayout;

namespace vr {

class ViewTable;

class ViewTableDataSource {
 public:
  virtual ~ViewTableDataSource() = default;
  virtual int numberOfRowsInTableView(ViewTable* table) = 0;
  // The cell view of one column and row, or none.
  virtual QWidget* viewForTableColumn(ViewTable* table, const QString& columnIdentifier,
                                      int row) = 0;
};

class ViewTable : public QFrame {
 public:
  explicit ViewTable(QWidget* parent = nullptr);
  ~ViewTable() override;

  static constexpr int kRowHeight = 30;

  // A column of `width` pixels (0: the rest of the table's width).
  void addTableColumn(const QString& identifier, const QString& title, int width);
  void registerTemplate(const QString& identifier, std::function<QWidget*()> make);
  // A cell view of that template: a reused one if there is one, else a new
  // one; none for an unknown identifier.
  QWidget* makeViewWithIdentifier(const QString& identifier);

  void setDataSource(ViewTableDataSource* source) { dataSource_ = source; }
  void reloadData();

  int numberOfRows() const { return int(rows_.size()); }
  int numberOfColumns() const { return int(columns_.size()); }
  // -1 when no row is selected.
  int selectedRow() const { return selectedRow_; }
  void selectRow(int row);
  // The cell shown at (column, row), or none.
  QWidget* viewAtColumn(int column, int row) const;
  // Cell views made so far (shown or waiting for reuse).
  int cellViewCount() const { return madeCells_; }

 private:
  struct Column {
    QString identifier;
    QString title;
    int width = 0;
  };
  struct Row {
    QWidget* view = nullptr;
    std::vector<QWidget*> cells;  // one per column, may be null
  };
  void layoutRow(Row& row);
  void recycle(QWidget* cell);
  void updateSelectionLook();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  std::vector<Column> columns_;
  std::map<QString, std::function<QWidget*()>> templates_;
  std::map<QString, std::vector<QWidget*>> reusable_;
  std::vector<Row> rows_;
  ViewTableDataSource* dataSource_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* body_ = nullptr;  // holds the rows
  QVBoxLayout* bodyLayout_ = nullptr;
  QWidget* pool_ = nullptr;  // parent of the cells waiting for reuse
  int selectedRow_ = -1;
  int madeCells_ = 0;
};

}  // namespace vr
