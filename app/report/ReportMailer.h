#pragma once
// The report mail: one JSON POST to the mail service's "/v3/mail/send" path
// with the bearer key. It goes from the fixed sender address, with the
// reporter's typed address as the reply-to, to the support address with a
// copy to the second one. The outcome goes to the log and to the optional
// completion (on a background thread): an error status is a failure.

#include <functional>
#include <string>

#include "app/platform/DeploymentSettings.h"
#include "app/platform/HttpPoster.h"

namespace vr {

class ReportMailer {
 public:
  ReportMailer(HttpPoster& poster, DeploymentSettings settings)
      : poster_(poster), settings_(std::move(settings)) {}

  void sendMailWithSubject(const std::string& subject, const std::string& fromMailID,
                           const std::string& message, std::function<void(bool sent)> done = {});

  // The compact JSON body (exposed for tests).
  std::string requestBody(const std::string& subject, const std::string& fromMailID,
                          const std::string& message) const;

  // An endpoint the key may be sent to: https, or http on this machine.
  static bool acceptableEndpoint(const std::string& url);

 private:
  HttpPoster& poster_;
  DeploymentSettings settings_;
};

}  // namespace vr
