/*
 * Turns a connection string into an account name, a decoded key and a checked blob endpoint. The
 * text is first split into named fields, then each part is validated in turn, and the first
 * failure ends the parse with nullopt, so a caller never gets a half-filled account.
 */
#include "app/platform/StorageAccount.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <map>

namespace vr {

namespace {

// Accepts the name localhost or a literal loopback address; other names are not looked up.
bool isLoopbackHost(const QString& host) {
  if (host == QLatin1String("localhost")) return true;
  QHostAddress a(host);
  return !a.isNull() && a.isLoopback();
}

}  // namespace

std::optional<StorageAccount> StorageAccount::fromConnectionString(const std::string& connection) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < connection.size()) {
    size_t end = connection.find(';', start);
    if (end == std::string::npos) end = connection.size();
    std::string part = connection.substr(start, end - start);
    size_t eq = part.find('=');
    // Splits at the first "=" only, so base64 padding stays in the value: "AccountKey=QUI=" gives
    // "QUI=". Parts without a name are skipped, and a repeated name keeps its last value.
    if (eq != std::string::npos && eq > 0) fields[part.substr(0, eq)] = part.substr(eq + 1);
    start = end + 1;
  }
  auto get = [&](const char* k) {
    auto it = fields.find(k);
    return it == fields.end() ? std::string() : it->second;
  };

  StorageAccount a;
  a.accountName = get("AccountName");
  const std::string key = get("AccountKey");
  if (a.accountName.empty() || key.empty()) return std::nullopt;
  // Without the abort option Qt skips invalid characters and would yield a different key.
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(key),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
  a.accountKey.assign(decoded.decoded.begin(), decoded.decoded.end());

  std::string endpoint = get("BlobEndpoint");
  // An explicit BlobEndpoint wins; protocol and suffix are needed only without it.
  if (endpoint.empty()) {
    const std::string protocol = get("DefaultEndpointsProtocol");
    const std::string suffix = get("EndpointSuffix");
    if (protocol.empty() || suffix.empty()) return std::nullopt;
    endpoint = protocol + "://" + a.accountName + ".blob." + suffix;
  }
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  const QUrl url(QString::fromStdString(endpoint), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  // The key signs every request: it only travels to a TLS endpoint, or to an
  // emulator on this machine.
  const bool https = url.scheme() == QLatin1String("https");
  const bool localHttp = url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
  if (!https && !localHttp) return std::nullopt;
  a.blobEndpoint = endpoint;
  return a;
}

}  // namespace vr
