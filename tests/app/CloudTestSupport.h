/*
 * Lets a test reach the emulator, wait for asynchronous results and read blobs back over plain
 * HTTP. A test first invokes REQUIRE_EMULATOR, which declares endpoint and makes sure a Qt
 * application exists; it then turns endpoint into a connection string for the client. Each client
 * call is paired with a fresh Waiter. Reading back uses the client only to compute the signature
 * and sends the request itself, so stored data is checked independently of the client's own
 * transfers.
 */
#pragma once
// Helpers of the tests that talk to the blob-store emulator started by the
// CTest fixture "blobstore" (tools/blobstore-emulator.sh).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "app/platform/SharedKeyBlobClient.h"
#include "app/platform/StorageAccount.h"
#include "support/MediaCheck.h"

namespace vr::test {

// The emulator's published development account (not a secret).
inline constexpr const char* kDevKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

// Reads the first line of the file. If the file is missing, the string stays empty, which
// REQUIRE_EMULATOR takes to mean that no emulator is running.
inline std::string emulatorEndpoint() {
  std::ifstream in(std::string(VR_BINARY_DIR) + "/blobstore/blob-endpoint");
  std::string e;
  std::getline(in, e);
  return e;
}

// Creates the application at most once per process and keeps one that already exists.
// QCoreApplication holds on to argc and argv for its whole life, hence the statics.
inline void ensureApp() {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }
}

// This is a macro because FAIL and GTEST_SKIP return from the function they stand in, which has to
// be the test body, and because endpoint must be declared there. When media is required, a missing
// emulator is a failure instead of a skip.
#define REQUIRE_EMULATOR()                                                       \
  std::string endpoint = ::vr::test::emulatorEndpoint();                                    \
  if (endpoint.empty()) {                                                        \
    if (::vr::test::mediaRequired()) FAIL() << "blob-store emulator not running";  \
    GTEST_SKIP() << "blob-store emulator not installed";                         \
  }                                                                              \
  ::vr::test::ensureApp()

// The endpoint already includes the account's path, so it is passed whole as BlobEndpoint. Passing
// another key lets a test sign wrongly.
inline std::string connection(const std::string& endpoint, const std::string& key = kDevKey) {
  return "DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey=" + key +
         ";BlobEndpoint=" + endpoint + ";";
}

// Waits for one completion and returns its error.
struct Waiter {
  // Good for one completion only: a second set_value or get_future would throw.
  std::promise<std::optional<std::string>> p;
  // The callback captures this, so the Waiter must outlive the completion.
  vr::BlobCompletion cb() {
    return [this](std::optional<std::string> e) { p.set_value(e); };
  }
  std::optional<std::string> get() {
    auto f = p.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }
};

// A signed GET through the client's own signer (what the support team's
// tools would do to read a blob back).
struct Got {
  // Stays 0 when no HTTP response arrived, because the missing attribute converts to 0.
  int status = 0;
  std::string body;
};
// The path must already be percent-encoded and start with a slash. The same path and date go into
// both the signature and the request, since any difference would make the server refuse it.
inline Got signedGet(vr::SharedKeyBlobClient& client, const vr::StorageAccount& account,
              const std::string& path, std::vector<std::pair<std::string, std::string>> query) {
  vr::SharedKeyBlobClient::Request r;
  r.verb = "GET";
  r.path = QUrl(QString::fromStdString(account.blobEndpoint)).path().toStdString() + path;
  r.query = query;
  // The C locale keeps the day and month names English on any machine, as the HTTP date format
  // demands.
  const std::string date = QLocale::c()
                               .toString(QDateTime::currentDateTimeUtc(),
                                         QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                               .toStdString();
  QUrl url(QString::fromStdString(account.blobEndpoint));
  // StrictMode takes the path as already encoded, so a %20 is not encoded a second time.
  url.setPath(QString::fromStdString(r.path), QUrl::StrictMode);
  std::string q;
  for (auto& [k, v] : query) q += (q.empty() ? "" : "&") + k + "=" + v;
  if (!q.empty()) url.setQuery(QString::fromStdString(q));
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  request.setRawHeader("x-ms-date", QByteArray::fromStdString(date));
  request.setRawHeader("x-ms-version", "2015-02-21");
  request.setRawHeader("Authorization", QByteArray::fromStdString(client.authorization(r, date)));
  QNetworkReply* reply = manager.get(request);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  // The loop ends on the reply or after 20 seconds. A reply that has already finished would not
  // emit the signal again, so it skips the loop.
  if (!reply->isFinished()) loop.exec();
  Got g;
  g.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  QByteArray b = reply->readAll();
  g.body.assign(b.begin(), b.end());
  delete reply;
  return g;
}

}  // namespace vr::test
