#pragma once
// The problem report's own texts, exactly as given.

namespace vr::report {

// Validation messages and the images they are shown with.
inline constexpr const char* kMailImage = "Mail";
inline constexpr const char* kInformationImage = "information-icon";
inline constexpr const char* kEnterEmail = "Please enter email address.";
inline constexpr const char* kProvideMoreInformation = "Please provide more information about the issue.";
inline constexpr const char* kEnterValidEmail = "Enter a valid Email Address.";
inline constexpr const char* kAddFiles = "Please add files to upload.";
inline constexpr const char* kSelectFile = "Select a file to upload.";
inline constexpr const char* kProvideLink = "Please provide the file link of Google drive.";
inline constexpr const char* kAlreadyInList = "Slected file is already in list.";
inline constexpr const char* kClickToRemove = "Click on the file to remove.";
inline constexpr const char* kCheckConnection = "Please check your internet connection and try again.";
inline constexpr const char* kAbortQuestion = "Do you really want to abort the process?";
inline constexpr const char* kAborting = "Aborting please wait...";
// Our own: the start of the message for a report whose deployment settings
// are missing or unusable (ReportSetup.h completes it).
inline constexpr const char* kReportNotSetUp = "Problem reports are not set up on this computer: ";

// The e-mail check (ICU syntax, matched against the whole address).
inline constexpr const char* kEmailPattern = "^.+@([A-Za-z0-9-]+\\.)+[A-Za-z]{2}[A-Za-z]*$";

// Pages of the upload window and the close button's titles.
inline constexpr const char* kPageFailed = "1";
inline constexpr const char* kPageUploading = "2";
inline constexpr const char* kPageAborted = "3";
inline constexpr const char* kPageSent = "4";
inline constexpr const char* kPageMessage = "5";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kOK = "OK";
inline constexpr const char* kYES = "YES";
inline constexpr const char* kNO = "NO";

// The main window's page on which closing the report leaves the main window
// as it is. None of this application's pages bears it.
inline constexpr const char* kKeepMainPage = "Item 2";

// The report mail: the subject's fixed part (a 10-character suffix follows),
// and the labels of the body's system version and report id lines. The
// product and system names are this build's own.
inline constexpr const char* kSubjectPrefix = "Varnek Video Repair Linux - Error Report x";
inline constexpr int kSubjectSuffixLength = 10;
inline constexpr const char* kSystemLabel = "\n\nLinux : ";
inline constexpr const char* kReportIdLabel = "\n\nUID : ";

// Columns and cell templates of the upload list.
inline constexpr const char* kCheckColumn = "Check";
inline constexpr const char* kFileColumn = "File";

inline constexpr const char* kErrorLogName = "errorlog.txt";

}  // namespace vr::report
