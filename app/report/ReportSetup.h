#pragma once
// Whether the deployment settings that a problem report needs are there:
// the mail service's address and key for every report, and the storage
// connection string too when files are uploaded. A missing or unusable
// setting is named in the message; its value never is.

#include <optional>
#include <string>
#include <vector>

#include "app/platform/DeploymentSettings.h"

namespace vr {

// The message for settings that are not there ("the setting NAME is not
// configured", or "the settings A and B are not configured").
std::string reportSettingsNotConfigured(const std::vector<std::string>& names);
// The message for a setting whose value cannot be used.
std::string reportSettingNotUsable(const std::string& name);

// None when a report of this kind can be sent; else the message to show.
std::optional<std::string> reportSetupProblem(const DeploymentSettings& settings, bool uploadsFiles);

}  // namespace vr
