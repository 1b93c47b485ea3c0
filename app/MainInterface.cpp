#include "app/MainInterface.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppTexts.h"
#include "app/MainWindow.h"
#include "app/Telva_Repair_MOVAppDelegate.h"
#include "app/controls/ErrorPageBtn.h"
#include "app/controls/HoverButton.h"
#include "app/controls/WhiteLabelButton.h"
#include "app/controls/coreWindow.h"
#include "app/platform/AnimatedImageView.h"
#include "app/platform/DialogWindow.h"
#include "app/platform/ImageLibrary.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/TabView.h"

namespace vr {

namespace {

constexpr int kWindowWidth = 780;
constexpr int kWindowHeight = 540;

// The style sheet is put together from three markers: label(p, "", 13) gives "color:#333333;
// font-size:13pt; ", and bold adds the weight in place of %3. The parent owns the label, so a
// caller may drop the pointer, as the grid captions do.
QLabel* label(QWidget* parent, const QString& text, int pointSize = 13, const char* color = "#333333",
              bool bold = false) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setStyleSheet(QString("color:%1; font-size:%2pt; %3").arg(color).arg(pointSize).arg(bold ? "font-weight:bold;" : ""));
  return l;
}

// awakeFromNib() is called by hand, after the minimum size is set, because buttons built in code
// have no nib loader to call it.
template <typename Button>
Button* button(QWidget* parent, int tag, const QString& title, int minWidth = 150) {
  auto* b = new Button(tag, title, parent);
  b->setMinimumSize(minWidth, 36);
  b->awakeFromNib();
  return b;
}

// `context` ties the connection to that widget's life: once it is destroyed, Qt drops the
// connection and the action can no longer run. The action takes no arguments, so the checked flag
// of clicked() is discarded.
template <typename F>
void onClick(QPushButton* b, QWidget* context, F action) {
  QObject::connect(b, &QPushButton::clicked, context, action);
}

// A plain child widget leaves its background to its parent; auto-fill makes it paint the palette's
// Window colour set below.
QWidget* page(QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, QColor(250, 251, 253));
  w->setPalette(pal);
  return w;
}

// Equal stretches at both ends share the spare width and keep the widgets centred. The row has no
// parent yet; the caller's addLayout() gives it to the page's layout.
QHBoxLayout* centredRow(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  for (QWidget* w : widgets) row->addWidget(w);
  row->addStretch(1);
  row->setSpacing(16);
  return row;
}

DialogWindow* dialog(QWidget* parent, const QString& title) {
  auto* d = new DialogWindow(parent);
  d->setWindowTitle(title);
  d->setMinimumWidth(420);
  return d;
}

}  // namespace

MainInterface::MainInterface(Telva_Repair_MOVAppDelegate& c) {
  window_ = std::make_unique<MainWindow>(&c);
  MainWindow* w = window_.get();
  w->setWindowTitle("Varnek Video Repair");
  w->setFixedSize(kWindowWidth, kWindowHeight);
  c.window = w;
  coreWindow::setApplicationMainWindow(w);

  auto* root = new QVBoxLayout(w);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Header: the state text and the two top buttons.
  auto* header = new QWidget(w);
  header->setObjectName("header");
  header->setFixedHeight(64);
  header->setStyleSheet("#header { background:#8da2bb; }");
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(20, 0, 12, 0);
  c.upperBoxField = label(header, "", 17, "#ffffff", true);
  c.upperBoxField->setWordWrap(false);
  c.helppBtn = button<HoverButton>(header, 0, "Help", 80);
  c.homeBtn = button<HoverButton>(header, 0, "Home", 80);
  headerRow->addWidget(c.upperBoxField, 1);
  headerRow->addWidget(c.helppBtn);
  headerRow->addWidget(c.homeBtn);
  root->addWidget(header);

  c.tabview = new TabView(w);
  root->addWidget(c.tabview, 1);

  // "mainTab"
  {
    QWidget* p = page(c.tabview);
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(60, 40, 60, 24);
    v->addStretch(1);
    c.selectFileText = label(p, "Choose the damaged MP4, MOV, M4V or AVI file that you want to repair.", 14, "#555555");
    c.selectFileText->setAlignment(Qt::AlignCenter);
    v->addWidget(c.selectFileText);
    v->addSpacing(18);
    c.browsebutton = button<WhiteLabelButton>(p, 102, "Browse File", 220);
    c.browsebutton->setMinimumHeight(44);
    v->addLayout(centredRow({c.browsebutton}));
    v->addSpacing(18);
    c.fileStatus = label(p, "", 14, "#1f7a3a", true);
    c.fileStatus->setAlignment(Qt::AlignCenter);
    c.filePathUp = label(p, "", 12, "#555555");
    c.filePathUp->setAlignment(Qt::AlignCenter);
    v->addWidget(c.fileStatus);
    v->addWidget(c.filePathUp);
    v->addSpacing(12);
    c.backBtn = button<WhiteLabelButton>(p, 0, "Back", 120);
    c.repairbutton = button<WhiteLabelButton>(p, 101, "Repair", 120);
    v->addLayout(centredRow({c.backBtn, c.repairbutton}));
    v->addStretch(2);
    auto* update = button<HoverButton>(p, 201, "Check for updates", 160);
    update->setObjectName("checkForUpdates");
    v->addLayout(centredRow({update}));
    c.tabview->addTabViewItem(texts::kMainTab, p);
    onClick(c.browsebutton, w, [&c]() { c.openFinderWindow(); });
    onClick(c.repairbutton, w, [&c]() { c.repair(); });
    onClick(c.backBtn, w, [&c]() { c.mainScreen(); });
    onClick(update, w, [&c, update]() { c.checkForUpdateClicked(update); });
  }

  // "referenceFileTab"
  {
    QWidget* p = page(c.tabview);
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(60, 36, 60, 24);
    c.refTabFileStatus = label(p, "", 14, "#1f7a3a", true);
    c.refTabCorruptPath = label(p, "", 12, "#555555");
    c.refTabRefFilePath = label(p, "", 12, "#555555");
    c.nextstepTextField = label(p,
                                "This file has no readable index. Choose a healthy video recorded with the same "
                                "camera and settings as a reference.",
                                13, "#333333");
    c.nextstepTextField->setAlignment(Qt::AlignCenter);
    for (QLabel* l : {c.refTabFileStatus, c.refTabCorruptPath, c.refTabRefFilePath}) {
      l->setAlignment(Qt::AlignCenter);
      v->addWidget(l);
    }
    v->addSpacing(16);
    v->addWidget(c.nextstepTextField);
    v->addSpacing(12);
    c.selectRefFileBtn = button<WhiteLabelButton>(p, 102, "Select Reference File", 220);
    c.selectRefFileBtn->setMinimumHeight(44);
    v->addLayout(centredRow({c.selectRefFileBtn}));
    c.whyMovFile = new QLabel(p);
    c.whyMovFile->setAlignment(Qt::AlignCenter);
    c.whyMovFile->setTextFormat(Qt::RichText);
    c.whyMovFile->setOpenExternalLinks(false);
    v->addWidget(c.whyMovFile);
    v->addStretch(1);
    c.refTabRepairBtn = button<WhiteLabelButton>(p, 101, "Repair", 140);
    v->addLayout(centredRow({c.refTabRepairBtn}));
    v->addStretch(1);
    c.tabview->addTabViewItem(texts::kReferenceFileTab, p);
    onClick(c.selectRefFileBtn, w, [&c]() { c.openReferenceFile(); });
    onClick(c.refTabRepairBtn, w, [&c]() { c.repair(); });
    QObject::connect(c.whyMovFile, &QLabel::linkActivated, w, [&c](const QString& link) {
      c.platform().workspace->openURL(link.toStdString());
    });
  }

  // "repairingTab"
  {
    QWidget* p = page(c.tabview);
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(60, 28, 60, 24);
    c.repFileStatus = label(p, "", 14, "#1f7a3a", true);
    c.repCorruptFilePath = label(p, "", 12, "#555555");
    c.repHealthyFilePath = label(p, "", 12, "#555555");
    v->addWidget(c.repFileStatus);
    v->addWidget(c.repCorruptFilePath);
    v->addWidget(c.repHealthyFilePath);
    v->addSpacing(14);
    auto* grid = new QGridLayout();
    grid->addWidget(label(p, "Start Time:", 13, "#777777"), 0, 0);
    c.repairingStartTimeField = label(p, "", 13);
    grid->addWidget(c.repairingStartTimeField, 0, 1);
    grid->addWidget(label(p, "Elapsed Time:", 13, "#777777"), 1, 0);
    c.elapsedTime = label(p, "", 13);
    grid->addWidget(c.elapsedTime, 1, 1);
    grid->setColumnStretch(1, 1);
    c.animView = new AnimatedImageView(p);
    c.animView->setFixedSize(72, 72);
    c.animView->setImage(imageNamed("Repairing_Animation"));
    auto* top = new QHBoxLayout();
    top->addLayout(grid, 1);
    top->addWidget(c.animView);
    v->addLayout(top);
    v->addSpacing(10);
    c.currentstatus = label(p, "", 13, "#333333", true);
    v->addWidget(c.currentstatus);
    auto* bar = new QHBoxLayout();
    c.progressbar = new ProgressIndicator(p);
    c.progressbar->setMinValue(0);
    c.progressbar->setMaxValue(100);
    c.progressbar->setFixedHeight(10);
    c.progressbar->setStyleSheet(
        "QProgressBar { background:#e3e8ee; border:none; border-radius:5px; }"
        "QProgressBar::chunk { background:#0589EF; border-radius:5px; }");
    c.percent = label(p, "", 13);
    c.percent->setFixedWidth(48);
    bar->addWidget(c.progressbar, 1);
    bar->addWidget(c.percent);
    v->addLayout(bar);
    v->addStretch(1);
    c.pauseResumeBtn = button<WhiteLabelButton>(p, 101, texts::kPause, 130);
    c.repCancelBtn = button<WhiteLabelButton>(p, 0, "Stop", 130);
    v->addLayout(centredRow({c.pauseResumeBtn, c.repCancelBtn}));
    c.tabview->addTabViewItem(texts::kRepairingTab, p);
    onClick(c.repCancelBtn, w, [&c]() { c.stopProgress(); });
    WhiteLabelButton* pause = c.pauseResumeBtn;
    onClick(pause, w, [&c, pause]() { c.pauseRepairing(pause); });
  }

  // Details: the page after "repairingTab".
  {
    QWidget* p = page(c.tabview);
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(80, 32, 80, 24);
    auto* grid = new QGridLayout();
    grid->setVerticalSpacing(12);
    const std::pair<const char*, QLabel**> rows[] = {
        {"File Name:", &c.fileNamefield}, {"Size:", &c.sizeField},
        {"Tracks:", &c.tracksField},      {"Duration:", &c.durationField},
        {"Video Codec:", &c.videoCodecField}, {"Frame Rate:", &c.fpsField}};
    int r = 0;
    for (const auto& [caption, field] : rows) {
      grid->addWidget(label(p, caption, 13, "#777777"), r, 0);
      *field = label(p, "", 13, "#222222", true);
      grid->addWidget(*field, r, 1);
      ++r;
    }
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);
    v->addStretch(1);
    c.prewTabHomeBtn = button<WhiteLabelButton>(p, 0, "Home", 120);
    c.previewBtn = button<WhiteLabelButton>(p, 0, "Preview", 120);
    c.saveBtn = button<WhiteLabelButton>(p, 101, "Save", 120);
    v->addLayout(centredRow({c.prewTabHomeBtn, c.previewBtn, c.saveBtn}));
    c.tabview->addTabViewItem("detailsTab", p);
    onClick(c.prewTabHomeBtn, w, [&c]() { c.mainScreen(); });
    onClick(c.previewBtn, w, [&c]() { c.preview(); });
    onClick(c.saveBtn, w, [&c]() { c.save(); });
  }

  // Saving: the page after the details page.
  {
    QWidget* p = page(c.tabview);
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(60, 28, 60, 24);
    c.savingNotification = label(p, "", 14, "#1f7a3a", true);
    c.destinationPath = label(p, "", 12, "#555555");
    v->addWidget(c.savingNotification);
    v->addWidget(c.destinationPath);
    v->addSpacing(14);
    auto* grid = new QGridLayout();
    grid->addWidget(label(p, "Start Time:", 13, "#777777"), 0, 0);
    c.savingStartTime = label(p, "", 13);
    grid->addWidget(c.savingStartTime, 0, 1);
    grid->addWidget(label(p, "Elapsed Time:", 13, "#777777"), 1, 0);
    c.savingElapsedTime = label(p, "", 13);
    grid->addWidget(c.savingElapsedTime, 1, 1);
    grid->setColumnStretch(1, 1);
    c.savingAnimation = new AnimatedImageView(p);
    c.savingAnimation->setFixedSize(72, 72);
    c.savingAnimation->setImage(imageNamed("Repairing_Animation"));
    auto* top = new QHBoxLayout();
    top->addLayout(grid, 1);
    top->addWidget(c.savingAnimation);
    v->addLayout(top);
    v->addSpacing(10);
    auto* bar = new QHBoxLayout();
    c.saveProgressBarr = new ProgressIndicator(p);
    c.saveProgressBarr->setFixedHeight(10);
    c.saveProgressBarr->setStyleSheet(
        "QProgressBar { background:#e3e8ee; border:none; border-radius:5px; }"
        "QProgressBar::chunk { background:#0589EF; border-radius:5px; }");
    c.savingPercentage = label(p, "", 13);
    c.savingPercentage->setFixedWidth(48);
    bar->addWidget(c.saveProgressBarr, 1);
    bar->addWidget(c.savingPercentage);
    v->addLayout(bar);
    v->addStretch(1);
    c.stopSavingBtn = button<WhiteLabelButton>(p, 0, "Stop", 130);
    v->addLayout(centredRow({c.stopSavingBtn}));
    c.saveprogressbar = new ProgressIndicator(p);
    c.saveprogressbar->hide();
    c.tabview->addTabViewItem("savingTab", p);
    onClick(c.stopSavingBtn, w, [&c]() { c.stopSaving(); });
  }

  onClick(c.helppBtn, w, [&c]() { c.help3(); });
  onClick(c.homeBtn, w, [&c]() { c.mainScreen(); });

  // Dialog windows.
  auto addDialog = [this](DialogWindow* d) { dialogs_.emplace_back(d); };
  auto okCancel = [&](DialogWindow* d, const QString& message, auto onOk, auto onCancel) {
    auto* v = new QVBoxLayout(d);
    v->addWidget(label(d, message, 13));
    auto* cancel = new QPushButton("Cancel", d);
    auto* ok = new QPushButton(texts::kOK, d);
    ok->setDefault(true);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(ok);
    v->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, d, onOk);
    QObject::connect(cancel, &QPushButton::clicked, d, onCancel);
    d->setCancelAction(onCancel);
  };
  auto okOnly = [&](DialogWindow* d, QWidget* body, auto onOk) {
    auto* v = new QVBoxLayout(d);
    v->addWidget(body);
    auto* ok = new QPushButton(texts::kOK, d);
    ok->setDefault(true);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(ok);
    v->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, d, onOk);
    d->setCancelAction(onOk);
    return row;
  };

  {
    DialogWindow* d = dialog(w, "Stop Repairing");
    okCancel(d, "Do you want to stop repairing this file?", [&c]() { c.stopRepairOk(); },
             [&c]() { c.stopRepairCancel(); });
    c.stoprepairwindow = d;
    addDialog(d);
  }
  {
    DialogWindow* d = dialog(w, "Repair Stopped");
    okOnly(d, label(d, "Repairing has been stopped.", 13), [&c]() { c.repairAbortedOk(); });
    c.repairAbortedWindow = d;
    addDialog(d);
  }
  {
    DialogWindow* d = dialog(w, "Repair Failed");
    auto* body = new QWidget(d);
    auto* bv = new QVBoxLayout(body);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->addWidget(label(body, "Sorry, this file could not be repaired.", 14, "#222222", true));
    c.supportTextfield = new QLabel(body);
    c.supportTextfield->setWordWrap(true);
    c.supportTextfield->setTextFormat(Qt::RichText);
    c.supportTextfield->setOpenExternalLinks(false);
    QObject::connect(c.supportTextfield, &QLabel::linkActivated, d, [&c](const QString& link) {
      c.platform().workspace->openURL(link.toStdString());
    });
    bv->addWidget(c.supportTextfield);
    c.failureReasonField = label(body, "", 12, "#555555");
    c.failureReasonField->setObjectName("failureReasonField");
    c.failureReasonField->setWordWrap(true);
    c.failureReasonField->setTextFormat(Qt::RichText);
    c.failureReasonField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    c.failureReasonField->hide();
    bv->addWidget(c.failureReasonField);
    QHBoxLayout* row = okOnly(d, body, [&c]() { c.couldntRepairOk(); });
    c.shareBtn = new QPushButton("Send Problem Report", d);
    row->insertWidget(0, c.shareBtn);
    onClick(c.shareBtn, d, [&c]() { c.openErrorReportWindow(); });
    c.couldntRepair = d;
    addDialog(d);
  }
  {
    DialogWindow* d = dialog(w, "Save Completed");
    c.saveCompletedText = label(d, texts::kSaveCompleted, 13);
    okOnly(d, c.saveCompletedText, [&c]() { c.saveCompletedOk(); });
    c.savecompletedwindow = d;
    addDialog(d);
  }
  {
    DialogWindow* d = dialog(w, "Stop Saving");
    okCancel(d, "Do you want to stop saving the repaired file?", [&c]() { c.stopSavingOk(); },
             [&c]() { c.continueSaving(); });
    c.stopsavingwindow = d;
    addDialog(d);
  }

  c.tabview->selectTabViewItemWithIdentifier(texts::kMainTab);
}

// Deleting a child QObject takes it off its parent's list, so clearing dialogs_ while window_
// still exists is enough. Members are destroyed in reverse order of declaration, so keep dialogs_
// declared after window_ as well.
MainInterface::~MainInterface() {
  // The dialogs are children of the window; release them first so that the
  // window's own clean-up does not delete them a second time.
  dialogs_.clear();
}

}  // namespace vr
