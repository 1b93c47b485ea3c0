#pragma once
// Every text the application shows or compares, exactly as users know them
// (typos included). "%@" stands for the one inserted value.

#include <QString>

namespace vr::texts {

// Application shell.
inline constexpr const char* kSelectAVideoFile = "Select a video file to repair";
inline constexpr const char* kInformation = "Information";
inline constexpr const char* kRepairingInProgress = "Repairinig is in progress..";
inline constexpr const char* kSavingInProgress = "Saving is in progress..";
inline constexpr const char* kOk = "Ok";
// Page identifiers, not captions: MainInterface registers pages with the tab view under these
// names and opens on kMainTab by that name, so registration and selection must use the same
// string.
inline constexpr const char* kMainTab = "mainTab";
inline constexpr const char* kReferenceFileTab = "referenceFileTab";
inline constexpr const char* kRepairingTab = "repairingTab";
inline constexpr const char* kSplashImage = "Splash-Screen_Animations_1";

// Update check.
inline constexpr const char* kCloudPlistUrlKey = "cloudPlistUrl";
// The standard Info.plist key for the version shown to users; its spelling is fixed outside this
// application.
inline constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
inline constexpr const char* kNewerVersionTitle = "A newer version of Varnek Video Repair is available";
inline constexpr const char* kDoYouWantToUpdate = "Do you want to update";
inline constexpr const char* kYes = "YES";
inline constexpr const char* kNo = "NO";

// Repair workflow.
inline constexpr const char* kFileSelected = "File Selected";
inline constexpr const char* kPathFormat = "Path:%@";
inline constexpr const char* kCorruptFileFormat = "Corrupt File:%@";
inline constexpr const char* kCorruptedFileFormat = "Corrupted File:%@";
inline constexpr const char* kHealthyFileFormat = "Healthy File:%@";
inline constexpr const char* kWhyReferenceFile = "Why i need to select a reference file?";
inline constexpr const char* kZeroTime = "00:00:00";
inline constexpr const char* kRepairingVideoFile = "Repairing Video File";
inline constexpr const char* kRepairingEllipsis = "Repairing...";
inline constexpr const char* kInvalidCorruptedFile = "Invalid corrupted file";
inline constexpr const char* kSelectAMovieFile = "Select a movie file";
// Differs from kOk only in case; MainInterface puts this one on the OK buttons of its dialogs.
inline constexpr const char* kOK = "OK";
// In Qt's notation this is a 24-hour clock with two digits per part: five past two in the
// afternoon gives 14:05:00.
inline constexpr const char* kTimeOfDayFormat = "HH:mm:ss";
inline constexpr const char* kSelectHealthyReference = "Select a healthy reference file to repair";
inline constexpr const char* kRepairedVideoFileDetails = "Repaired Video File Details";
inline constexpr const char* kZeroKB = "0.00 KB";
// This and the next two texts form one sentence; the space at the end here and the one opening
// kSupportSuffix keep the words apart when they are joined.
inline constexpr const char* kSupportPrefix = "Please ";
inline constexpr const char* kContactSupport = "contact support";
inline constexpr const char* kSupportSuffix = " for helping you with repairing this file.";
inline constexpr const char* kPause = "Pause";
inline constexpr const char* kResume = "Resume";

// Preview and save.
inline constexpr const char* kNoPlayerTitle = "You don't have \"VLC Player\" Installed";
// Neighbouring literals are joined without a separator, so the space at the end of a piece
// matters.
inline constexpr const char* kNoPlayerMessage =
    "Please install VLC player and try again\n(if it doesn't play with any players please contact "
    "our friendly customer support)";
inline constexpr const char* kDownloadPlayer = "Download VLC";
inline constexpr const char* kOpenWithOtherPlayers = "Open With Other Players..";
inline constexpr const char* kSavePrompt = "Save";
inline constexpr const char* kProposedSaveName = "Repaired";
inline constexpr const char* kDiskNotWritable = "! Disk is not writable";
inline constexpr const char* kDiskNotWritableMessage =
    "The volume you have chosen to save data is not supported.";
inline constexpr const char* kNotEnoughSpace = "! Not enough free disk space";
inline constexpr const char* kNotEnoughSpaceMessage =
    "The volume you have chosen to save data does not have enough free space to save the repaired "
    "file.";
inline constexpr const char* kErrorCreatingDirectory = "Error While Creating Directory:%@";
inline constexpr const char* kErrorGettingAttributes = "Error While Getting system attributes:%@";
// The leading slash lets the name be appended straight to a folder path that has none at its end.
inline constexpr const char* kRepairedMov = "/repaired.mov";
inline constexpr const char* kRepairedAvi = "/repaired.avi";
inline constexpr const char* kSavingRepairedVideoFile = "Saving Repaired Video File";
inline constexpr const char* kSavingFile = "Saving File...";
inline constexpr const char* kDestinationPathFormat = "Destination Path:%@";

// A save that cannot complete has no established text: these are new.
inline constexpr const char* kFileAlreadyExists = "! File already exists";
inline constexpr const char* kFileAlreadyExistsMessage =
    "The folder you have chosen already holds a repaired file. Choose another name.";
inline constexpr const char* kSaveFailed = "! Saving failed";
inline constexpr const char* kSaveFailedMessage =
    "The repaired file could not be saved. It is still available: try saving it to another folder.";
inline constexpr const char* kSaveCompleted = "Save completed";
inline constexpr const char* kSaveFinishedBeforeStop =
    "The copy finished before it could be stopped. The saved file is kept.";

// Our own: what a build without its settings, its updater or its manual
// says when the user asks for them.
inline constexpr const char* kUpdatesNotSetUp = "Updates are not set up";
// The version list's address comes from the build option that packagers set;
// the bundle information's key is an internal name nobody sets by hand.
inline constexpr const char* kVersionListBuildOption = "VR_CLOUD_PLIST_URL";
inline constexpr const char* kSettingNotConfigured = "The build option %@ is not configured in this build.";
inline constexpr const char* kSettingNotHttps = "The build option %@ does not hold an https address.";
inline constexpr const char* kUpdaterNotInstalled = "The updater is not installed";
inline constexpr const char* kUpdaterNotInstalledMessage = "No updater program was found at %@.";
inline constexpr const char* kFailureReasonFormat = "Reason: %@";
inline constexpr const char* kManualNotInstalled = "The manual is not installed";
inline constexpr const char* kManualNotInstalledMessage = "No manual was found at %@.";
inline constexpr const char* kManualCannotBeOpened = "The manual cannot be opened";
inline constexpr const char* kManualCannotBeOpenedMessage =
    "No program to show the manual was found (a web browser, or xdg-open). The manual is at %@.";

// Custom window controls.
inline constexpr const char* kCloseTooltip = "Close";

// "%@" replaced by the value.
inline QString format(const char* pattern, const QString& value) {
  // Replaces every "%@" of the pattern: "Path:%@" with /v/a.mov gives "Path:/v/a.mov". A marker
  // inside the value is not expanded again, and a pattern without one comes back unchanged.
  return QString::fromUtf8(pattern).replace(QStringLiteral("%@"), value);
}
// "%d%%" with the value.
inline QString percentText(int value) { return QString::number(value) + QStringLiteral("%"); }

}  // namespace vr::texts
