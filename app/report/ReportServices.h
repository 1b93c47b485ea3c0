#pragma once
// What the problem report talks to beyond the platform layer: the
// deployment settings, the mail service's HTTP poster, the blob-store client
// factory and the sleeper of the upload's waits. The application uses
// standard(); tests hand in their own.

#include <memory>

#include "app/platform/DeploymentSettings.h"
#include "app/platform/HttpPoster.h"
#include "app/report/ReportUpload.h"
#include "repair/Sleeper.h"

namespace vr {

struct ReportServices {
  DeploymentSettings deployment;
  std::shared_ptr<HttpPoster> poster;
  ReportUpload::ClientFactory clientFactory;
  Sleeper sleeper = realSleeper();

  // The deployment settings from the environment or the settings file, the
  // Qt poster and the shared-key blob client.
  static ReportServices standard();
};

}  // namespace vr
