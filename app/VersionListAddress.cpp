/*
 * Parses the text once, then decides by scheme: https needs only a host, while every other outcome
 * depends on allowLocal, and a refusal is nullopt.
 */
#include "app/VersionListAddress.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace vr {

std::optional<std::string> VersionListAddress::parse(const std::string& text, bool allowLocal) {
  QString address = QString::fromStdString(text);
  // Strict parsing rejects raw spaces, so "a b" has to become "a%20b" first.
  address.replace(QStringLiteral(" "), QStringLiteral("%20"));
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) {
    if (url.host().isEmpty()) return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
  }
  if (!allowLocal) return std::nullopt;
  if (scheme == QStringLiteral("file")) return url.toString(QUrl::FullyEncoded).toStdString();
  if (scheme == QStringLiteral("http")) {
    const QString host = url.host();
    const QHostAddress ip(host);
    if (host == QStringLiteral("localhost") || (!ip.isNull() && ip.isLoopback())) {
      return url.toString(QUrl::FullyEncoded).toStdString();
    }
  }
  return std::nullopt;
}

}  // namespace vr
