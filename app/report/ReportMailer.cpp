/*
 * Builds the report mail as JSON, hands it to the poster, and turns the answer into a log line and
 * a yes or no for the caller. The endpoint is checked before the bearer key goes into a header, so
 * a refused address gets no request. Nothing is kept from one mail to the next.
 */
#include "app/report/ReportMailer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "app/platform/AppLog.h"
#include "media/Log.h"

namespace vr {

namespace {
QJsonArray oneAddress(const std::string& email) {
  return QJsonArray{QJsonObject{{"email", QString::fromStdString(email)}}};
}
}  // namespace

bool ReportMailer::acceptableEndpoint(const std::string& url) {
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid() || u.host().isEmpty()) return false;
  if (u.scheme() == QLatin1String("https")) return true;
  if (u.scheme() != QLatin1String("http")) return false;
  if (u.host() == QLatin1String("localhost")) return true;
  // The host text is parsed as a literal IP, with no name lookup: a host name other than localhost
  // gives a null address and is refused.
  const QHostAddress a(u.host());
  return !a.isNull() && a.isLoopback();
}

std::string ReportMailer::requestBody(const std::string& subject, const std::string& fromMailID,
                                      const std::string& message) const {
  QJsonObject personalization{
      {"to", oneAddress(settings_.mailRecipient)},
      {"cc", oneAddress(settings_.mailCopy)},
      {"subject", QString::fromStdString(subject)},
  };
  QJsonObject body{
      {"personalizations", QJsonArray{personalization}},
      {"from", QJsonObject{{"email", QString::fromStdString(settings_.mailSender)}}},
      {"subject", QString::fromStdString(subject)},
      {"content", QJsonArray{QJsonObject{{"type", "text/plain"},
                                         {"value", QString::fromStdString(message)}}}},
  };
  // An empty typed address leaves the key out altogether instead of sending a reply-to with an
  // empty email.
  if (!fromMailID.empty())
    body["reply_to"] = QJsonObject{{"email", QString::fromStdString(fromMailID)}};
  return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

void ReportMailer::sendMailWithSubject(const std::string& subject, const std::string& fromMailID,
                                       const std::string& message, std::function<void(bool)> done) {
  // On this path `done` runs on the caller's thread, before the call returns.
  if (settings_.mailKey.empty() || !acceptableEndpoint(settings_.mailEndpoint)) {
    vr::log("Error sending email: the mail service is not configured");
    if (done) done(false);
    return;
  }
  std::map<std::string, std::string> headers{
      {"Authorization", "Bearer " + settings_.mailKey},
      {"Content-Type", "application/json"},
  };
  // The completion captures `done` but not the mailer, so the mailer need not outlive the request.
  poster_.post(settings_.mailEndpoint, headers, requestBody(subject, fromMailID, message),
               [done = std::move(done)](HttpResult r) {
                 // Status 202 counts as sent, 302 and 401 do not; an error fails the mail whatever
                 // the status says.
                 bool sent = !r.error && r.status >= 200 && r.status < 300;
                 if (sent) {
                   vr::logDetail("Email sent successfully!");
                 } else if (r.error) {
                   vr::log("Error sending email: " + *r.error);
                 } else {
                   vr::log("Error sending email: HTTP status " + std::to_string(r.status));
                 }
                 if (done) done(sent);
               });
}

}  // namespace vr
