// Update check.

#include <QObject>

#include "app/AppTexts.h"
#include "app/Telva_Repair_MOVAppDelegate.h"
#include "app/VersionListAddress.h"
#include "app/platform/PropertyList.h"
#include "media/Log.h"

// Answers true only when a list was fetched and its version differs from this build's. Being
// offline, a missing key, a refused address or a failed fetch all give false, so a caller cannot
// tell "up to date" from "could not find out".
bool Telva_Repair_MOVAppDelegate::checkForUpdate() {
  // A connectivity service set on the controller takes precedence over the platform's.
  vr::Connectivity* online = connectivityService_ ? connectivityService_ : platform_.connectivity;
  if (!online || !online->isOnline()) return false;

  const std::optional<vr::PropertyList> own = vr::PropertyList::fromFile(settings_.bundleInfoPath());
  const std::optional<std::string> address =
      own ? own->stringForKey(vr::texts::kCloudPlistUrlKey) : std::nullopt;
  if (!address) return false;

  const std::optional<std::string> url =
      vr::VersionListAddress::parse(*address, settings_.allowLocalVersionList);
  if (!url) {
    vr::log("The version list address is not an accepted https address");
    return false;
  }
  const std::optional<std::vector<uint8_t>> body =
      platform_.fetcher->fetch(*url, settings_.updateCheckTimeoutMs);
  const std::optional<vr::PropertyList> list =
      body ? vr::PropertyList::fromBytes(*body) : std::nullopt;

  const std::optional<std::string> announced =
      list ? list->stringForKey(vr::texts::kShortVersionKey) : std::nullopt;
  // An address was found above, so own holds a value here and can be dereferenced.
  const std::optional<std::string> mine = own->stringForKey(vr::texts::kShortVersionKey);
  if (!announced || !mine) return false;
  // The strings are compared for equality, not order: an announced "1.9" against an own "2.0" also
  // answers true.
  return *announced != *mine;
}

// Repeats the address steps of checkForUpdate without touching the network, and answers the text
// to show, or nullopt when the address is accepted. The parse must get the same settings flag
// there and here, or the two would disagree.
std::optional<std::string> Telva_Repair_MOVAppDelegate::versionListAddressProblem() const {
  const std::optional<vr::PropertyList> own = vr::PropertyList::fromFile(settings_.bundleInfoPath());
  const std::optional<std::string> address =
      own ? own->stringForKey(vr::texts::kCloudPlistUrlKey) : std::nullopt;
  const QString name = QString::fromUtf8(vr::texts::kVersionListBuildOption);
  if (!address || address->empty()) return vr::texts::format(vr::texts::kSettingNotConfigured, name).toStdString();
  if (!vr::VersionListAddress::parse(*address, settings_.allowLocalVersionList))
    return vr::texts::format(vr::texts::kSettingNotHttps, name).toStdString();
  return std::nullopt;
}

void Telva_Repair_MOVAppDelegate::launchUpdater(const std::string& path) {
  if (platform_.workspace->launchApplicationAtPath(path)) return;
  // Asked for by the user: a missing updater is said, not passed over.
  platform_.alerts->runAlert({vr::texts::kUpdaterNotInstalled,
                              vr::texts::format(vr::texts::kUpdaterNotInstalledMessage,
                                                QString::fromStdString(path))
                                  .toStdString(),
                              vr::texts::kOK, "", ""});
}

// A null sender marks a check nobody clicked for: it speaks up only when a newer version is
// announced.
void Telva_Repair_MOVAppDelegate::checkForUpdateClicked(const QObject* sender) {
  if (checkForUpdate()) {
    const int answer = platform_.alerts->runAlert(
        {vr::texts::kNewerVersionTitle, vr::texts::kDoYouWantToUpdate, vr::texts::kYes,
         vr::texts::kNo, ""});
    // Only the No button declines; every other answer starts the updater agent.
    if (answer == vr::kAlertAlternateReturn) return;
    launchUpdater(settings_.updaterAgentPath);
    return;
  }
  if (!sender) return;
  // The user asked: a build without its version list address says so.
  if (const std::optional<std::string> problem = versionListAddressProblem()) {
    platform_.alerts->runAlert({vr::texts::kUpdatesNotSetUp, *problem, vr::texts::kOK, "", ""});
    return;
  }
  // Reached with equal versions, but also when offline or after a failed fetch.
  launchUpdater(settings_.updaterBundlePath);
}
