/*
 * Turns the deployment settings into one sentence that says what stops a report, or into nothing
 * when it can go ahead.
 */
#include "app/report/ReportSetup.h"

#include "app/report/ReportMailer.h"
#include "app/report/ReportTexts.h"

namespace vr {

std::string reportSettingsNotConfigured(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    // For A, B and C, i = 1 adds ", " and i = 2, the last, adds " and ".
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  const bool one = names.size() == 1;
  return std::string(report::kReportNotSetUp) + (one ? "the setting " : "the settings ") + list +
         (one ? " is" : " are") + " not configured.";
}

std::string reportSettingNotUsable(const std::string& name) {
  return std::string(report::kReportNotSetUp) + "the setting " + name + " does not hold a usable value.";
}

std::optional<std::string> reportSetupProblem(const DeploymentSettings& settings, bool uploadsFiles) {
  // Missing names are gathered first so that one message lists them together. The connection
  // string is tested for presence only; ReportUpload reports an unusable one when its client
  // factory yields no client.
  std::vector<std::string> missing;
  if (uploadsFiles && settings.storageConnectionString.empty()) missing.push_back(kStorageConnectionSetting);
  if (settings.mailEndpoint.empty()) missing.push_back(kMailEndpointSetting);
  if (settings.mailKey.empty()) missing.push_back(kMailKeySetting);
  if (!missing.empty()) return reportSettingsNotConfigured(missing);
  if (!ReportMailer::acceptableEndpoint(settings.mailEndpoint)) return reportSettingNotUsable(kMailEndpointSetting);
  return std::nullopt;
}

}  // namespace vr
