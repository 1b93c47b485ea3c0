#pragma once
// The application controller: the application's and the main
// window's delegate and the delegate of both repair engines. Every method
// runs on the main thread except the engine callbacks, which arrive on the
// repair worker and only store values or post to the main queue.

#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "app/ControllerShared.h"
#include "app/RepairJobDelegate.h"
#include "app/FileClass.h"
#include "app/SplashScreenWindowController.h"
#include "app/platform/AttributedString.h"
#include "app/platform/Platform.h"
#include "app/report/ErrorReportDelegate.h"
#include "app/report/ReportUpload.h"
#include "repair/RepairFileDelegate.h"
#include "repair/Sleeper.h"

class CheckBtn;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class coreWindow;
class ErrorPageBtn;
class QObject;
class QPushButton;
class QWidget;
class HoverButton;
class RepairFile;
class RepairFileAvi;
class WhiteLabelButton;

namespace vr {
class AnimatedImageView;
class ProgressIndicator;
class TabView;
class ViewTable;
struct ReportServices;
struct ReportSession;
}  // namespace vr

class Telva_Repair_MOVAppDelegate : public RepairFileDelegate,
                                    public ErrorReportDelegate,
                                    public vr::ReportUploadHost {
 public:
  // `init`: the base initialisation, then setInitVariables.
  Telva_Repair_MOVAppDelegate(const vr::Platform& platform, vr::AppSettings settings);
  ~Telva_Repair_MOVAppDelegate() override;
  Telva_Repair_MOVAppDelegate(const Telva_Repair_MOVAppDelegate&) = delete;
  Telva_Repair_MOVAppDelegate& operator=(const Telva_Repair_MOVAppDelegate&) = delete;

  // ---- Start-up, in the order the platform calls them.
  void awakeFromNib();
  void applicationWillFinishLaunching();
  void applicationDidFinishLaunching();
  void loadStartUpObjects(vr::RepeatingTimer& timer);
  void updateSplash();

  // ---- Shell.
  void setInitVariables();
  void setUIInitialize();
  void topButtonsSetEnabled(bool enabled);
  void mainScreen();
  bool windowShouldClose();
  void windowWillClose();
  void help1();
  void help2();
  void help3();

  // ---- Update check. A null sender is the automatic check.
  bool checkForUpdate();
  void checkForUpdateClicked(const QObject* sender);

  // ---- Repair workflow.
  void openFinderWindow();
  void openReferenceFile();
  // The Repair buttons' action (`repair:`).
  void repair();
  void elapsedTimeThread(vr::RepeatingTimer& timer);
  static QString getTimeFormStringForInterval(double seconds);
  static vr::AttributedString getAttributedStringForLink(const QString& link, const QString& text);
  std::string getRepairedFilePathFor(const std::string& kind);
  void repairCompleted();
  static QString getFormattedStringForSize(uint64_t size);
  void couldntRepairOk();
  void stopProgress();
  void stopRepairCancel();
  void stopRepairOk();
  void repairAbortedOk();
  void pauseRepairing(QPushButton* sender);
  void setFlags(bool paused);

  // RepairFileDelegate (repair worker).
  void moveBackToSelectReferenceFile() override;
  void repairFileDidStartPerformingTask(const std::string& task) override;
  void repairFileCurrentTaskProgress(int32_t percent) override;
  void repairFileDidFailWithError(const RepairError& error) override;
  void repairFileDidComplete() override;
  void repairFileAttribute(const std::string& key, const std::string& value) override;

  // ---- Preview and save.
  void preview();
  void playWithVLC();
  void save();
  void saveFileAtPath(const std::string& folder, const std::string& source, uint64_t sourceSize);
  void setSavingTabLabelWithSavePath(const QString& path);
  void saveCompletedOk();
  void stopSaving();
  void stopSavingOk();
  void continueSaving();

  // ---- Problem report, in
  // Telva_Repair_MOVAppDelegate_Report.cpp. Actions (main thread):
  void openErrorReportWindow();
  void closeErrorReportWindow();
  void submitErrorReport();
  void radioBtnClicked(QRadioButton* sender);
  void addFileToUpload();
  void removeFileToUpload();
  void pasteGDriveLink();
  void checkClicked(CheckBtn* sender);
  void closeUploadWindow();
  void retryClicked();
  void openTxtFile();
  // Support methods. runAlertWithMessage may be called on any thread.
  void runAlertWithMessage(const std::string& message, const std::string& image,
                           bool retryButtonHidden) override;
  int getselectFile() const;
  static bool validateEmailWithString(const std::string& email);
  static std::string randomStringWithLength(int n);
  // The upload list's data source (`tableView:viewForTableColumn:row:`).
  int numberOfRowsInTableView(vr::ViewTable* table) const;
  QWidget* viewForTableColumn(vr::ViewTable* table, const QString& columnIdentifier, int row);
  // The report mail text: subject with a fresh suffix, and the body.
  static std::string reportMailSubject();
  static std::string reportMailBody(const std::string& details, const std::vector<std::string>& links,
                                    const std::string& reportId);
  // Upload and mail.
  void uploadFileWithSelectedCount(int selectedCount);
  bool startUploadingFileWithWmailID(const std::string& emailId, int fileCount,
                                     const std::string& message);
  // `done` (optional, on a background thread) learns whether the mail
  // service took the mail.
  void sendMailWithSubject(const std::string& subject, const std::string& fromMailID,
                           const std::string& message, std::function<void(bool sent)> done = {});
  // ErrorReportDelegate: each hands its change to the main queue.
  void changeErrorTabViewWithIdentifier(const std::string& identifier,
                                        const std::string& confirmationButtonTitle,
                                        bool retryButtonHidden) override;
  void changeUploadFileName(const std::string& text) override;
  void updatePercentageForErrorUpload(double percent) override;
  void failedUploadWithHeader(const std::string& text) override;
  void failedUploadWithHeaderState(bool state) override;
  // ReportUploadHost: the report mail of an upload.
  void sendReportMail(const std::vector<std::string>& links, const std::string& reportId,
                      std::function<void(bool sent)> done) override;
  // Tests hand in their own services before the report's first use.
  void setReportServices(vr::ReportServices services);
  // The current or last upload attempt, and whether it still runs.
  std::shared_ptr<vr::ReportUpload> currentUpload() const;
  bool uploadRunning() const;

  // ---- Properties.
  bool repairing() const { return shared_->repairing.load(); }
  void setRepairing(bool v) { shared_->repairing.store(v); }
  bool savingProgress() const { return shared_->savingProgress.load(); }
  void setSavingProgress(bool v) { shared_->savingProgress.store(v); }
  bool pauseRepairingFlag() const { return shared_->pauseRepairing.load(); }
  void setPauseRepairing(bool v) { shared_->pauseRepairing.store(v); }
  bool pauseSaving() const { return shared_->pauseSaving.load(); }
  void setPauseSaving(bool v) { shared_->pauseSaving.store(v); }
  bool stopElapsedTimeThread() const { return shared_->stopElapsedTimeThread.load(); }
  int32_t currentTaskProgress() const { return shared_->currentTaskProgress.load(); }
  void setCurrentTaskProgress(int32_t v) { shared_->currentTaskProgress.store(v); }
  std::string currentPerformingTask() const;
  void setCurrentPerformingTask(const std::string& task);

  const std::shared_ptr<RepairFile>& repairEngine() const { return repair_; }
  const std::shared_ptr<RepairFileAvi>& repairAviEngine() const { return repairAvi_; }
  SplashScreenWindowController* splashController() const { return splashController_.get(); }
  vr::RepeatingTimer* splashTimerObject() const { return splashTimerObject_.get(); }
  const vr::AppSettings& settings() const { return settings_; }
  const vr::Platform& platform() const { return platform_; }

  // ---- Plain state (main thread).
  std::optional<std::string> repairedFilePath;
  std::optional<std::string> corruptFilePath;
  std::optional<std::string> referenceFilePath;
  std::optional<std::string> savepath;
  std::vector<std::shared_ptr<FileClass>> fileClassArray;
  double timerCount = 0;
  bool aviFile = false;
  bool movFile = false;
  int32_t splashTimer = 0;
  // Shared with the upload's threads.
  vr::UploadFlags uploadFlags;
  std::atomic<bool>& uploadCompleted = uploadFlags.uploadCompleted;
  std::atomic<bool>& AbortError = uploadFlags.AbortError;
  ErrorReportDelegate* errordelegate = nullptr;

  // ---- Outlets, set when the main interface is loaded.
  QWidget* window = nullptr;
  QLabel* upperBoxField = nullptr;
  vr::TabView* tabview = nullptr;
  HoverButton* helppBtn = nullptr;
  HoverButton* homeBtn = nullptr;
  // "mainTab"
  WhiteLabelButton* browsebutton = nullptr;
  QLabel* selectFileText = nullptr;
  QLabel* fileStatus = nullptr;
  QLabel* filePathUp = nullptr;
  WhiteLabelButton* repairbutton = nullptr;
  WhiteLabelButton* backBtn = nullptr;
  // "referenceFileTab"
  QLabel* refTabFileStatus = nullptr;
  QLabel* refTabCorruptPath = nullptr;
  QLabel* refTabRefFilePath = nullptr;
  WhiteLabelButton* selectRefFileBtn = nullptr;
  QLabel* nextstepTextField = nullptr;
  QLabel* whyMovFile = nullptr;
  WhiteLabelButton* refTabRepairBtn = nullptr;
  // "repairingTab"
  QLabel* repFileStatus = nullptr;
  QLabel* repCorruptFilePath = nullptr;
  QLabel* repHealthyFilePath = nullptr;
  QLabel* repairingStartTimeField = nullptr;
  QLabel* elapsedTime = nullptr;
  QLabel* currentstatus = nullptr;
  QLabel* percent = nullptr;
  vr::ProgressIndicator* progressbar = nullptr;
  vr::AnimatedImageView* animView = nullptr;
  WhiteLabelButton* repCancelBtn = nullptr;
  WhiteLabelButton* pauseResumeBtn = nullptr;
  // details page
  QLabel* fileNamefield = nullptr;
  QLabel* sizeField = nullptr;
  QLabel* tracksField = nullptr;
  QLabel* durationField = nullptr;
  QLabel* videoCodecField = nullptr;
  QLabel* fpsField = nullptr;
  WhiteLabelButton* prewTabHomeBtn = nullptr;
  WhiteLabelButton* previewBtn = nullptr;
  WhiteLabelButton* saveBtn = nullptr;
  // saving page
  QLabel* destinationPath = nullptr;
  QLabel* savingNotification = nullptr;
  QLabel* savingStartTime = nullptr;
  QLabel* savingElapsedTime = nullptr;
  QLabel* savingPercentage = nullptr;
  vr::ProgressIndicator* saveProgressBarr = nullptr;
  vr::AnimatedImageView* savingAnimation = nullptr;
  WhiteLabelButton* stopSavingBtn = nullptr;
  vr::ProgressIndicator* saveprogressbar = nullptr;  // kept by the layout, used by no page
  // Dialog windows.
  QDialog* stoprepairwindow = nullptr;
  QDialog* repairAbortedWindow = nullptr;
  QDialog* couldntRepair = nullptr;
  QLabel* supportTextfield = nullptr;
  QLabel* failureReasonField = nullptr;  // the error's text, and its detail under it
  QPushButton* shareBtn = nullptr;
  QDialog* savecompletedwindow = nullptr;
  QLabel* saveCompletedText = nullptr;
  QDialog* stopsavingwindow = nullptr;
  // Problem report windows (made on the report's first use).
  coreWindow* errorReportWindow = nullptr;
  QLineEdit* emailId = nullptr;
  QPlainTextEdit* errorDetails = nullptr;
  QRadioButton* radioBtn1 = nullptr;
  QRadioButton* radioBtn2 = nullptr;
  vr::ViewTable* tableView = nullptr;
  ErrorPageBtn* addFilesToUpload = nullptr;
  ErrorPageBtn* removeFiles = nullptr;
  QLineEdit* DriveLink = nullptr;
  ErrorPageBtn* pasteLink = nullptr;
  coreWindow* errorUploadWindow = nullptr;
  vr::TabView* errorTabView = nullptr;
  QLabel* uploadingFileName = nullptr;
  vr::ProgressIndicator* errorUploadProgress = nullptr;
  QLabel* errorUploadingPercentage = nullptr;
  ErrorPageBtn* errorUploadCloseBtn = nullptr;
  ErrorPageBtn* errorUploadRetryBtn = nullptr;
  QLabel* alertMessage = nullptr;
  QLabel* alertIcon = nullptr;
  QLabel* failedUploadHeaderText = nullptr;
  QLabel* failedUploadAbortedHeaderText = nullptr;

 // ---- Main-thread halves of the engine callbacks (RepairJobDelegate).
  void applyRepairAttribute(const std::string& key, const std::string& value);
  void showRepairCompleted();
  // The failure dialog with the error's reason and detail; the repairing
  // page stops first, as the job has ended.
  void showRepairFailed(const RepairError& error = {});
  void showSelectReference();

  // Tests replace the save's 2 s pause sleep and the free-space query.
  void setSaveSleeper(vr::Sleeper sleeper) { saveSleeper_ = std::move(sleeper); }
  std::function<std::optional<uint64_t>(const std::string& path)> freeSpaceQuery;
  // Seconds on a steady clock, for the saving page's elapsed time; tests
  // hand in their own.
  std::function<double()> saveClock;

  // The job token of the current repair (0: none).
  uint64_t currentJobToken() const;
  const std::shared_ptr<vr::ControllerShared>& shared() const { return shared_; }

 private:
  struct SaveOperation;
  // Why the version list cannot be asked for: its address setting is
  // missing or not accepted (none when it can).
  std::optional<std::string> versionListAddressProblem() const;
  void launchUpdater(const std::string& path);
  // Opens a manual location; a manual file that is not there is said.
  void openManual(const std::string& location);
  void removeTemporaryRepairedFile();
  // Every temporary repaired file this run made (quit).
  void removeTemporaryRepairedFiles();
  void startSteps();
  uint64_t beginJob();
  void abandonJob();
  void runRepairJob(std::function<void()> job);
  void setStopElapsedTimeThread(bool v) { shared_->stopElapsedTimeThread.store(v); }
  void saveFailed(const std::string& destination);
  // Deletes the partial copy at `destination` and the folder the save made
  // for it, if that is empty.
  void removePartialCopy(const std::string& destination);
  void showSaveCompleted(double elapsedSeconds);
  void returnToDetailsPage();
  void retitle(QPushButton* button, const QString& title);
  vr::RepairJobDelegate* delegateForCurrentJob();

  vr::Platform platform_;
  vr::AppSettings settings_;
  vr::Connectivity* connectivityService_ = nullptr;  // obtained in awakeFromNib
  std::shared_ptr<vr::ControllerShared> shared_ = std::make_shared<vr::ControllerShared>();
  uint64_t lastJobToken_ = 0;

  std::shared_ptr<RepairFile> repair_;
  std::shared_ptr<RepairFileAvi> repairAvi_;
  std::shared_ptr<vr::RepairJobDelegate> jobDelegate_;
  std::unique_ptr<SplashScreenWindowController> splashController_;
  std::shared_ptr<vr::RepeatingTimer> splashTimerObject_;
  std::shared_ptr<vr::RepeatingTimer> elapsedTimer_;
  std::shared_ptr<SaveOperation> savingQueue;
  vr::Sleeper saveSleeper_ = vr::realSleeper();
  // The stop question of the current save has been asked and not answered
  // with Cancel.
  bool saveStopAsked_ = false;
  // The folder the current save created (none when it was there already).
  std::optional<std::string> createdSaveFolder_;

  // Temporary repaired files this run created (the reset deletes no other).
  std::set<std::string> createdRepairedFiles_;

  // ---- Problem report state; declared last so that it goes first, while
  // the rest of the controller is still there for the upload's last calls.
  struct ReportSessionDeleter {
    void operator()(vr::ReportSession* session) const;
  };
  vr::ReportSession& report();
  void postReportTask(std::function<void()> task);
  void runUploadWindow();
  void linkReport();
  std::unique_ptr<vr::ReportSession, ReportSessionDeleter> report_;
};
