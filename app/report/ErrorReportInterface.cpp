/*
 * Builds the problem report's two windows in the constructor and takes them down in the
 * destructor. The report window holds the form and the upload list; the upload window holds a
 * stack of pages with one row of buttons below them. Widgets that the controller works with later
 * are stored straight into its public pointers, and clicks and close actions call its methods, so
 * no report logic lives here. The upload list runs the other way: the table asks a small adapter,
 * which passes each question on to the controller. The controller must therefore outlive this
 * object, and its widget pointers are set only between construction and destruction.
 */
#include "app/report/ErrorReportInterface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/Telva_Repair_MOVAppDelegate.h"
#include "app/controls/ErrorPageBtn.h"
#include "app/controls/HoverButton.h"
#include "app/controls/coreWindow.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/TabView.h"
#include "app/report/CheckBtn.h"
#include "app/report/ReportTexts.h"
#include "app/report/ViewTable.h"

namespace vr {

namespace {

// The "Check" cell: holds a row's checkbox, which belongs to the row; a cell
// that is deleted gives the checkbox back instead of deleting it.
class CheckCellView : public QWidget {
 public:
  CheckCellView() { setObjectName("Check"); }
  // Runs before the QWidget destructor, which deletes whatever children are left. A checkbox still
  // inside at that point would be deleted here and then a second time by the shared_ptr that owns
  // it.
  ~CheckCellView() override { CheckBtn::takeAllOutOf(this); }
};

// The "File" cell: one text field.
class FileCellView : public QWidget {
 public:
  FileCellView() {
    setObjectName("File");
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(4, 0, 4, 0);
    auto* text = new QLabel(this);
    text->setObjectName("textField");
    text->setStyleSheet("color:#333333; font-size:11pt;");
    // Without text interaction the label ignores mouse presses, so they pass on to the cell and
    // the widgets that hold it.
    text->setTextInteractionFlags(Qt::NoTextInteraction);
    h->addWidget(text);
  }
};

// The table asks the controller, which is its data source.
class ControllerDataSource : public ViewTableDataSource {
 public:
  // Keeps a reference only and owns nothing; the controller has to stay alive as long as the table
  // can ask for rows.
  explicit ControllerDataSource(Telva_Repair_MOVAppDelegate& c) : c_(c) {}
  int numberOfRowsInTableView(ViewTable* table) override { return c_.numberOfRowsInTableView(table); }
  QWidget* viewForTableColumn(ViewTable* table, const QString& column, int row) override {
    return c_.viewForTableColumn(table, column, row);
  }

 private:
  Telva_Repair_MOVAppDelegate& c_;
};

// Makes a wrapping label owned by `parent`. Size, colour and weight go into a style sheet of its
// own: 15, "#222222" and true give "color:#222222; font-size:15pt; font-weight:bold;". Because the
// text wraps, the label's height depends on the width that its layout gives it.
QLabel* text(QWidget* parent, const QString& t, int pointSize = 12, const char* color = "#333333",
             bool bold = false) {
  auto* l = new QLabel(t, parent);
  l->setWordWrap(true);
  l->setStyleSheet(QString("color:%1; font-size:%2pt; %3")
                       .arg(color)
                       .arg(pointSize)
                       .arg(bold ? "font-weight:bold;" : ""));
  return l;
}

// Makes a button at least `width` by 32 pixels that may grow with its title. The focus policy is
// set last, after awakeFromNib(), so a caller that wants another policy has to set it on the
// returned button.
ErrorPageBtn* pageButton(QWidget* parent, int tag, const QString& title, int width = 110) {
  auto* b = new ErrorPageBtn(tag, title, parent);
  b->setMinimumSize(width, 32);
  b->awakeFromNib();
  // Like the layout's buttons, they do not take the first responder away
  // from the form (the paste goes into the focused field).
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

const char* kFieldStyle =
    "QLineEdit, QPlainTextEdit { border:1px solid #c3ccd6; border-radius:3px; padding:4px;"
    " background:white; color:#222222; font-size:12pt; }"
    "QLineEdit:disabled { background:#f1f3f6; color:#999999; }";

}  // namespace

// Each [&c] below captures a reference to a reference parameter, so it refers to the controller
// itself and stays valid after the constructor returns. The widgets get parents as they are made
// and go away with the report window.
ErrorReportInterface::ErrorReportInterface(Telva_Repair_MOVAppDelegate& c) : controller_(c) {
  // ---- The report window.
  auto* w = new coreWindow(nullptr);
  reportWindow_ = w;
  w->setObjectName("errorReportWindow");
  // Fits a 600-pixel screen with a panel; on a smaller one the upload list
  // gives up rows first.
  w->setFixedWidth(560);
  w->setMinimumHeight(420);
  w->setMaximumHeight(570);
  w->resize(560, 570);
  w->setCloseAction([&c]() { c.closeErrorReportWindow(); });
  w->setStyleSheet(kFieldStyle);
  c.errorReportWindow = w;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(28, 12, 16, 14);
  v->setSpacing(4);
  {
    auto* top = new QHBoxLayout();
    top->addWidget(text(w, "Send a Problem Report", 17, "#222222", true), 1);
    auto* close = new HoverButton(203, QString(), w);
    close->setFixedSize(24, 24);
    close->awakeFromNib();
    close->setObjectName("reportCloseButton");
    top->addWidget(close, 0, Qt::AlignTop);
    v->addLayout(top);
    QObject::connect(close, &QPushButton::clicked, w, [&c]() { c.closeErrorReportWindow(); });
  }
  auto* inner = new QVBoxLayout();
  // The 12 pixels here and the outer margin of 16 add up to the 28 on the left, so the form sits
  // centred and is 560 - 28 - 28 = 504 pixels wide. The heading row above lies outside this
  // layout, which lets the close button reach 12 pixels further right.
  inner->setContentsMargins(0, 0, 12, 0);
  inner->setSpacing(5);
  v->addLayout(inner, 1);
  inner->addWidget(text(w, "Tell us what went wrong and send us the file, so that our support team can look into it.",
                        12, "#555555"));
  inner->addSpacing(2);
  inner->addWidget(text(w, "Your e-mail address", 12, "#555555"));
  c.emailId = new QLineEdit(w);
  c.emailId->setObjectName("emailId");
  inner->addWidget(c.emailId);
  inner->addWidget(text(w, "Describe the problem", 12, "#555555"));
  c.errorDetails = new QPlainTextEdit(w);
  c.errorDetails->setObjectName("errorDetails");
  c.errorDetails->setFixedHeight(64);  // three lines
  // Tab moves on to the next field instead of putting a tab character into the description.
  c.errorDetails->setTabChangesFocus(true);
  inner->addWidget(c.errorDetails);

  c.radioBtn1 = new QRadioButton("Upload the files", w);
  c.radioBtn2 = new QRadioButton("Give a link to the files", w);
  // Radio buttons with the same parent are exclusive by default, and Qt then refuses to uncheck
  // the checked one. With that off, a click on a checked button clears it, so radioBtnClicked()
  // has to put both states right after each click.
  for (QRadioButton* r : {c.radioBtn1, c.radioBtn2}) {
    // The controller sets both states itself.
    r->setAutoExclusive(false);
    r->setStyleSheet("color:#333333; font-size:12pt;");
  }
  c.radioBtn1->setObjectName("radioBtn1");
  c.radioBtn2->setObjectName("radioBtn2");
  inner->addWidget(c.radioBtn1);

  c.tableView = new ViewTable(w);
  c.tableView->setObjectName("tableView");
  c.tableView->setMinimumHeight(56);
  c.tableView->addTableColumn(report::kCheckColumn, QString(), 30);
  c.tableView->addTableColumn(report::kFileColumn, "File", 0);
  // Each call of a factory returns a new cell without a parent, so whoever calls it has to take
  // ownership.
  c.tableView->registerTemplate(report::kCheckColumn, [] { return new CheckCellView(); });
  c.tableView->registerTemplate(report::kFileColumn, [] { return new FileCellView(); });
  // The table gets a raw pointer while this object keeps ownership. That holds because the
  // destructor's body deletes the window, and the table with it, before the members are destroyed.
  dataSource_ = std::make_unique<ControllerDataSource>(c);
  c.tableView->setDataSource(dataSource_.get());
  // The only stretching item in the form, so it takes up the whole difference when the window's
  // height changes between 420 and 570 pixels.
  inner->addWidget(c.tableView, 1);
  {
    auto* row = new QHBoxLayout();
    c.addFilesToUpload = pageButton(w, 0, "Add File");
    c.addFilesToUpload->setObjectName("addFilesToUpload");
    // The add button is asked to become the first responder on opening.
    c.addFilesToUpload->setFocusPolicy(Qt::TabFocus);
    c.removeFiles = pageButton(w, 0, "Remove");
    c.removeFiles->setObjectName("removeFiles");
    row->addWidget(c.addFilesToUpload);
    row->addWidget(c.removeFiles);
    row->addStretch(1);
    inner->addLayout(row);
  }
  inner->addWidget(c.radioBtn2);
  {
    auto* row = new QHBoxLayout();
    c.DriveLink = new QLineEdit(w);
    c.DriveLink->setObjectName("DriveLink");
    c.DriveLink->setPlaceholderText("https://");
    c.pasteLink = pageButton(w, 0, "Paste", 90);
    c.pasteLink->setObjectName("pasteLink");
    row->addWidget(c.DriveLink, 1);
    row->addWidget(c.pasteLink);
    inner->addLayout(row);
  }
  inner->addSpacing(4);
  {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* submit = pageButton(w, 111, "Submit", 140);
    submit->setObjectName("submitErrorReport");
    row->addWidget(submit);
    inner->addLayout(row);
    QObject::connect(submit, &QPushButton::clicked, w, [&c]() { c.submitErrorReport(); });
  }
  // clicked() comes from the user and not from setChecked(), so the controller can set both
  // buttons in its handler without being called again. With `w` as context, these connections end
  // when the window is deleted.
  QObject::connect(c.radioBtn1, &QRadioButton::clicked, w, [&c]() { c.radioBtnClicked(c.radioBtn1); });
  QObject::connect(c.radioBtn2, &QRadioButton::clicked, w, [&c]() { c.radioBtnClicked(c.radioBtn2); });
  QObject::connect(c.addFilesToUpload, &QPushButton::clicked, w, [&c]() { c.addFileToUpload(); });
  QObject::connect(c.removeFiles, &QPushButton::clicked, w, [&c]() { c.removeFileToUpload(); });
  QObject::connect(c.pasteLink, &QPushButton::clicked, w, [&c]() { c.pasteGDriveLink(); });

  // ---- The upload window, above the report window.
  auto* u = new coreWindow(w);
  uploadWindow_ = u;
  u->setObjectName("errorUploadWindow");
  u->setFixedSize(480, 280);
  // While this window is shown the report window takes no input, so the form and the file list
  // cannot be edited during an upload.
  u->setWindowModality(Qt::ApplicationModal);
  u->setCloseAction([&c]() { c.closeUploadWindow(); });
  c.errorUploadWindow = u;
  auto* uv = new QVBoxLayout(u);
  uv->setContentsMargins(28, 24, 28, 20);
  c.errorTabView = new TabView(u);
  c.errorTabView->setObjectName("errorTabView");
  uv->addWidget(c.errorTabView, 1);
  // Adds an empty page under `id` and returns it with its layout for the caller to fill. The order
  // of the calls below is the order of the pages: failed, uploading, aborted, sent, message.
  // Anything that moves to the next page depends on it.
  auto page = [&](const char* id) {
    auto* p = new QWidget(c.errorTabView);
    auto* pv = new QVBoxLayout(p);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(8);
    c.errorTabView->addTabViewItem(id, p);
    return std::make_pair(p, pv);
  };
  {
    auto [p, pv] = page(report::kPageFailed);
    pv->addWidget(text(p, "Some files could not be uploaded", 15, "#222222", true));
    c.failedUploadHeaderText = text(p, "", 12, "#1f7a3a", true);
    c.failedUploadHeaderText->setObjectName("failedUploadHeaderText");
    c.failedUploadAbortedHeaderText = text(p, "No file could be uploaded.", 12, "#b3261e", true);
    c.failedUploadAbortedHeaderText->setObjectName("failedUploadAbortedHeaderText");
    // A hidden widget takes no room in its layout, so the page shows no gap for this line. Being
    // hidden explicitly, it also stays hidden when the page itself is shown. The green line above
    // starts visible but empty.
    c.failedUploadAbortedHeaderText->setHidden(true);
    pv->addWidget(c.failedUploadHeaderText);
    pv->addWidget(c.failedUploadAbortedHeaderText);
    pv->addWidget(text(p, "The error log on your desktop names the files that could not be sent.", 12,
                       "#555555"));
    auto* open = new HoverButton(201, "Open the error log", p);
    open->setObjectName("openTxtFile");
    open->awakeFromNib();
    open->setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout();
    row->addWidget(open);
    row->addStretch(1);
    pv->addLayout(row);
    pv->addStretch(1);
    QObject::connect(open, &QPushButton::clicked, u, [&c]() { c.openTxtFile(); });
  }
  {
    auto [p, pv] = page(report::kPageUploading);
    pv->addWidget(text(p, "Uploading your files", 15, "#222222", true));
    c.uploadingFileName = text(p, "", 12, "#555555");
    c.uploadingFileName->setObjectName("uploadingFileName");
    pv->addWidget(c.uploadingFileName);
    auto* bar = new QHBoxLayout();
    c.errorUploadProgress = new ProgressIndicator(p);
    c.errorUploadProgress->setObjectName("errorUploadProgress");
    // The range of 0 to 100 lets a percentage be used as the bar's value without scaling.
    c.errorUploadProgress->setMinValue(0);
    c.errorUploadProgress->setMaxValue(100);
    // The corner radius of 5 below is half of this height, which gives the bar round ends; change
    // the two together.
    c.errorUploadProgress->setFixedHeight(10);
    c.errorUploadProgress->setStyleSheet(
        "QProgressBar { background:#e3e8ee; border:none; border-radius:5px; }"
        "QProgressBar::chunk { background:#0589EF; border-radius:5px; }");
    c.errorUploadingPercentage = text(p, "0%", 12, "#333333");
    c.errorUploadingPercentage->setObjectName("errorUploadingPercentage");
    // A fixed width keeps the bar from changing its length as the text grows from "0%" to "100%".
    c.errorUploadingPercentage->setFixedWidth(48);
    bar->addWidget(c.errorUploadProgress, 1);
    bar->addWidget(c.errorUploadingPercentage);
    pv->addLayout(bar);
    pv->addStretch(1);
  }
  // A page of a title and a line of text.
  auto notice = [&](auto id, const char* title, const char* body) {
    auto [p, pv] = page(id);
    pv->addWidget(text(p, title, 15, "#222222", true));
    pv->addWidget(text(p, body, 12, "#555555"));
    pv->addStretch(1);
  };
  notice(report::kPageAborted, "Upload aborted",
         "The upload has been stopped and the files sent so far have been removed. "
         "No report was sent.");
  notice(report::kPageSent, "Report sent",
         "Thank you. Our support team has received your report and will reply to "
         "the address you gave.");
  {
    auto [p, pv] = page(report::kPageMessage);
    auto* row = new QHBoxLayout();
    c.alertIcon = new QLabel(p);
    c.alertIcon->setObjectName("alertIcon");
    c.alertIcon->setFixedSize(48, 48);
    c.alertMessage = text(p, "", 13, "#222222");
    c.alertMessage->setObjectName("alertMessage");
    // Aligned to the top so that the icon stays beside the first line when a long message wraps.
    row->addWidget(c.alertIcon, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addWidget(c.alertMessage, 1);
    pv->addSpacing(16);
    pv->addLayout(row);
    pv->addStretch(1);
  }
  {
    // This row belongs to the window and not to a page, so the same two buttons serve every page.
    // A change of page therefore has to bring the close button's title and the retry button's
    // visibility with it.
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    c.errorUploadRetryBtn = pageButton(u, 0, "Retry");
    c.errorUploadRetryBtn->setObjectName("errorUploadRetryBtn");
    c.errorUploadRetryBtn->setHidden(true);
    c.errorUploadCloseBtn = pageButton(u, 111, report::kClose);
    c.errorUploadCloseBtn->setObjectName("errorUploadCloseBtn");
    row->addWidget(c.errorUploadRetryBtn);
    row->addWidget(c.errorUploadCloseBtn);
    uv->addLayout(row);
    QObject::connect(c.errorUploadCloseBtn, &QPushButton::clicked, u, [&c]() { c.closeUploadWindow(); });
    QObject::connect(c.errorUploadRetryBtn, &QPushButton::clicked, u, [&c]() { c.retryClicked(); });
  }
  // A stacked widget starts on the first page added, which here is the one for failed uploads, so
  // the starting page has to be chosen explicitly.
  c.errorTabView->selectTabViewItemWithIdentifier(report::kPageUploading);
}

// Clears every widget pointer that the constructor gave the controller before the widgets are
// deleted, so none is left dangling. A pointer added there needs its line here too. Deleting the
// report window then removes both windows, while the list's checkboxes survive because their cells
// hand them back first.
ErrorReportInterface::~ErrorReportInterface() {
  Telva_Repair_MOVAppDelegate& c = controller_;
  c.errorReportWindow = nullptr;
  c.emailId = nullptr;
  c.errorDetails = nullptr;
  c.radioBtn1 = nullptr;
  c.radioBtn2 = nullptr;
  c.tableView = nullptr;
  c.addFilesToUpload = nullptr;
  c.removeFiles = nullptr;
  c.DriveLink = nullptr;
  c.pasteLink = nullptr;
  c.errorUploadWindow = nullptr;
  c.errorTabView = nullptr;
  c.uploadingFileName = nullptr;
  c.errorUploadProgress = nullptr;
  c.errorUploadingPercentage = nullptr;
  c.errorUploadCloseBtn = nullptr;
  c.errorUploadRetryBtn = nullptr;
  c.alertMessage = nullptr;
  c.alertIcon = nullptr;
  c.failedUploadHeaderText = nullptr;
  c.failedUploadAbortedHeaderText = nullptr;
  // The upload window is the report window's child.
  delete reportWindow_.data();
}

}  // namespace vr
