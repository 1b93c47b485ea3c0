#pragma once
// Deployment settings of the problem report: the storage connection string,
// the mail endpoint, its bearer key and the sender address. They come from
// the environment (VR_STORAGE_CONNECTION_STRING, VR_MAIL_ENDPOINT,
// VR_MAIL_KEY, VR_MAIL_SENDER) or, for each one not set there, from the
// settings file "$XDG_CONFIG_HOME/varnek-video-repair/deployment.conf"
// (~/.config/... without XDG_CONFIG_HOME) with lines "name=value" using the
// same names. None is compiled in; none is ever logged or shown.
// The report's recipient and copy addresses are fixed settings.

#include <string>

namespace vr {

// The names of the settings, as the environment and the file spell them.
inline constexpr const char* kStorageConnectionSetting = "VR_STORAGE_CONNECTION_STRING";
inline constexpr const char* kMailEndpointSetting = "VR_MAIL_ENDPOINT";
inline constexpr const char* kMailKeySetting = "VR_MAIL_KEY";
inline constexpr const char* kMailSenderSetting = "VR_MAIL_SENDER";

struct DeploymentSettings {
  std::string storageConnectionString;
  std::string mailEndpoint;
  std::string mailKey;
  std::string mailSender = "reports@varnek-video-repair.example";
  std::string mailRecipient = "support@varnek-video-repair.example";
  std::string mailCopy = "support-copy@varnek-video-repair.example";

  static DeploymentSettings load();
};

}  // namespace vr
