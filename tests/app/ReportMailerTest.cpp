// The report mail against a local HTTP server that records the request.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/AppLog.h"
#include "app/platform/QtHttpPoster.h"
#include "app/report/ReportMailer.h"
#include "media/Log.h"
#include "CloudTestSupport.h"
#include "tests/app/support/LocalHttpServer.h"

namespace {


// The shared loopback server, answering the mail path with `status`.
class RecordingServer {
 public:
  explicit RecordingServer(int status) { server_.serve("/v3/mail/send", {status, {}, 0}); }
  // The port is known only to the running server, so each address is built from what it reports.
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  // Gives the latest request exactly as received, headers and body, or an empty text when none has
  // come.
  std::string request() const {
    auto all = server_.rawRequests();
    return all.empty() ? std::string() : all.back();
  }

 private:
  vr::test::LocalHttpServer server_;
};

// A complete set of settings, in which only the endpoint varies; a test that needs a gap clears
// the field itself.
vr::DeploymentSettings settingsFor(const std::string& endpoint) {
  vr::DeploymentSettings s;
  s.mailEndpoint = endpoint;
  s.mailKey = "SG.test-key-not-secret.for-the-local-recording-server-only";
  s.mailSender = "reports@example.org";
  s.mailRecipient = "support@example.org";
  s.mailCopy = "copy@example.org";
  return s;
}

// The console's lines, and apart from them the application log's.
struct LogCapture {
  // The sinks can be called from the thread that sends the mail while the test reads, so both
  // lists are touched only under this lock.
  std::mutex m;
  std::vector<std::string> lines;
  std::vector<std::string> detailLines;
  // The sinks are global and hold `this`. Two captures alive at once would take the lines from
  // each other, so each test block makes its own and lets it end first.
  LogCapture() {
    vr::setLogSink([this](std::string_view t) {
      std::lock_guard l(m);
      lines.emplace_back(t);
    });
    vr::setDetailLogSink([this](std::string_view t) {
      std::lock_guard l(m);
      detailLines.emplace_back(t);
    });
  }
  // Takes the sinks away before the lists and the lock go, as a later log line would otherwise
  // write into a destroyed object.
  ~LogCapture() {
    vr::setLogSink({});
    vr::setDetailLogSink({});
  }
  // Joins the lines under the lock into a copy, which the caller can search while more lines
  // arrive.
  std::string all() {
    std::lock_guard l(m);
    std::string s;
    for (auto& x : lines) s += x + "\n";
    return s;
  }
  std::string detail() {
    std::lock_guard l(m);
    std::string s;
    for (auto& x : detailLines) s += x + "\n";
    return s;
  }
};

// Turns the mailer's callback into a plain return value. The wait blocks this thread without
// running Qt events, so the answer must not depend on this thread's event loop. The mailer has to
// answer exactly once, also when it refuses to send: a promise takes only one value, and without
// any the wait runs out.
bool sendAndWait(vr::ReportMailer& mailer, const std::string& from) {
  std::promise<bool> p;
  mailer.sendMailWithSubject("Problem report 1234", from, "It broke.\nTwice.",
                             [&](bool sent) { p.set_value(sent); });
  auto f = p.get_future();
  EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return f.get();
}

}  // namespace

TEST(ReportMailer, PostsTheMailAsJsonWithBearerKey) {
  vr::test::ensureApp();
  // Declared first and so destroyed last: the lines of the server, the poster and the mailer are
  // still caught while those are taken down.
  LogCapture log;
  RecordingServer server(202);
  vr::QtHttpPoster poster(10000);
  auto settings = settingsFor(server.url("/v3/mail/send"));
  vr::ReportMailer mailer(poster, settings);
  EXPECT_TRUE(sendAndWait(mailer, "reporter@example.net"));

  const std::string req = server.request();
  ASSERT_FALSE(req.empty());
  // rfind with position 0 looks only at the very start, so 0 means that the request begins with
  // this line.
  EXPECT_EQ(req.rfind("POST /v3/mail/send HTTP/1.1\r\n", 0), 0u) << req.substr(0, 80);
  // The line ends on both sides pin the whole header line: a longer key or a header name with
  // something before it would not match.
  EXPECT_NE(req.find("\r\nAuthorization: Bearer " + settings.mailKey + "\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nContent-Type: application/json\r\n"), std::string::npos);

  // The body starts after the empty line that ends the headers; the 4 skips the two line ends
  // themselves.
  const auto body = QJsonDocument::fromJson(QByteArray::fromStdString(req.substr(req.find("\r\n\r\n") + 4)));
  ASSERT_TRUE(body.isObject());
  const QJsonObject o = body.object();
  const QJsonObject p = o["personalizations"].toArray().at(0).toObject();
  // One entry for the whole mail: the recipient and the copy share it and are not addressed in
  // separate ones.
  EXPECT_EQ(o["personalizations"].toArray().size(), 1);
  EXPECT_EQ(p["to"].toArray().at(0).toObject()["email"].toString(), "support@example.org");
  EXPECT_EQ(p["cc"].toArray().at(0).toObject()["email"].toString(), "copy@example.org");
  EXPECT_EQ(p["subject"].toString(), "Problem report 1234");
  EXPECT_EQ(o["subject"].toString(), "Problem report 1234");  // the subject twice
  // Sent from the fixed sender; the reporter's address is only the reply-to.
  EXPECT_EQ(o["from"].toObject()["email"].toString(), "reports@example.org");
  EXPECT_EQ(o["reply_to"].toObject()["email"].toString(), "reporter@example.net");
  const QJsonObject content = o["content"].toArray().at(0).toObject();
  EXPECT_EQ(content["type"].toString(), "text/plain");
  // The line break in the report has to come through the JSON unchanged.
  EXPECT_EQ(content["value"].toString(), "It broke.\nTwice.");
  // A mail that went out is the application log's business, not the console's.
  EXPECT_NE(log.detail().find("Email sent successfully!"), std::string::npos);
  EXPECT_EQ(log.all().find("Email sent successfully!"), std::string::npos);
  EXPECT_EQ(log.all().find(settings.mailKey), std::string::npos);  // the key is never logged
  EXPECT_EQ(log.detail().find(settings.mailKey), std::string::npos);
}

TEST(ReportMailer, ErrorStatusAndUnreachableServiceAreFailures) {
  vr::test::ensureApp();
  vr::QtHttpPoster poster(5000);
  // A server that answers is not enough: these statuses must count as failures although the
  // request itself got through.
  for (int status : {401, 500}) {
    LogCapture log;
    RecordingServer server(status);
    vr::ReportMailer mailer(poster, settingsFor(server.url("/v3/mail/send")));
    EXPECT_FALSE(sendAndWait(mailer, "reporter@example.net")) << status;
    // A failure goes to the console's lines, unlike a success, and names the status, so 401 and
    // 500 can be told apart there.
    EXPECT_NE(log.all().find("Error sending email: HTTP status " + std::to_string(status)),
              std::string::npos);
    EXPECT_EQ(log.all().find("Email sent successfully!"), std::string::npos);
  }
  {
    LogCapture log;
    // A port nobody listens on.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address is zeroed, so the port is 0 and bind lets the system pick a free one.
    // getsockname then tells which, and closing the socket leaves that port without a listener.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Holds the size of the buffer on the way in and the size of the address on the way out.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The port comes in network byte order and has to be turned round before it is written into
    // the address.
    const int port = ntohs(a.sin_port);
    ::close(fd);
    vr::ReportMailer mailer(poster, settingsFor("http://127.0.0.1:" + std::to_string(port) + "/v3/mail/send"));
    EXPECT_FALSE(sendAndWait(mailer, "reporter@example.net"));
    // Only the start of the line is checked, as there is no HTTP status to name when no connection
    // was made.
    EXPECT_NE(log.all().find("Error sending email: "), std::string::npos);
  }
}

TEST(ReportMailer, RefusesToSendTheKeyToAnUnsafeEndpoint) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://mail.example.net/v3/mail/send", true},
      {"http://127.0.0.1:8080/v3/mail/send", true},
      {"http://localhost/v3/mail/send", true},
      {"http://mail.example.net/v3/mail/send", false},
      {"ftp://mail.example.net/v3/mail/send", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vr::ReportMailer::acceptableEndpoint(c.url), c.ok) << c.url;

  vr::QtHttpPoster poster;
  auto settings = settingsFor("http://mail.example.net/v3/mail/send");
  vr::ReportMailer mailer(poster, settings);
  LogCapture log;
  // The refusal still reaches the callback, with false; a mailer that just returned would leave
  // the wait above without an answer.
  EXPECT_FALSE(sendAndWait(mailer, "reporter@example.net"));
  // The endpoint is now one that the table above accepts, which leaves the missing key as the
  // reason for the second refusal.
  settings.mailEndpoint = "https://mail.example.net/v3/mail/send";
  settings.mailKey.clear();
  vr::ReportMailer unconfigured(poster, settings);
  EXPECT_FALSE(sendAndWait(unconfigured, "reporter@example.net"));
}
