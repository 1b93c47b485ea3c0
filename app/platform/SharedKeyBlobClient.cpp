#include "app/platform/SharedKeyBlobClient.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vr {

namespace {

// Goes into both the signed text and the sent header, which must agree for the signature to match.
constexpr const char* kServiceVersion = "2015-02-21";

// A slash is encoded as well, so a blob name stays one path segment: "a/b c" becomes "a%2Fb%20c".
std::string percentEncode(const std::string& s) {
  return QUrl::toPercentEncoding(QString::fromStdString(s)).toStdString();
}

std::string lower(std::string s) {
  // Taking the character as unsigned matters, because std::tolower is undefined for negative
  // values other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// A missing header gives an empty string, which leaves its line in the signed text blank but
// present. The name must match in case.
std::string header(const std::map<std::string, std::string>& h, const char* name) {
  auto it = h.find(name);
  return it == h.end() ? std::string() : it->second;
}

std::string rfc1123Now() {
  // The C locale keeps day and month names in English whatever the user's language, as the header
  // format demands.
  return QLocale::c()
      .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
      .toStdString();
}

std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// A worker without work for this long ends.
constexpr auto kWorkerIdle = std::chrono::seconds(10);
// How long a request waits for a worker that is finishing a completion
// before another thread is started for it.
constexpr auto kSpareWait = std::chrono::milliseconds(5);

}  // namespace

// The worker threads and their queue. The workers hold it too, so that a
// worker may outlive the client by the few steps after its last task.
struct SharedKeyBlobClient::Workers {
  using Task = std::function<void(QNetworkAccessManager&)>;
  std::mutex m;
  std::condition_variable wake;        // a task is there
  std::condition_variable becameIdle;  // a worker waits for a task
  std::deque<Task> tasks;
  int idle = 0;  // workers waiting for a task
  bool stopping = false;
  std::map<std::thread::id, std::thread> running;
  std::vector<std::thread> ended;  // returned or returning; joined by the next start

  static void loop(const std::shared_ptr<Workers>& self) {
    // One manager per worker: its connections serve the worker's next request.
    QNetworkAccessManager manager;
    std::unique_lock l(self->m);
    for (;;) {
      ++self->idle;
      self->becameIdle.notify_all();
      self->wake.wait_for(l, kWorkerIdle, [&] { return self->stopping || !self->tasks.empty(); });
      --self->idle;
      if (self->tasks.empty()) break;  // idle too long, or the client is going
      Task task = std::move(self->tasks.front());
      self->tasks.pop_front();
      l.unlock();
      task(manager);
      l.lock();
    }
    auto it = self->running.find(std::this_thread::get_id());
    if (it != self->running.end()) {
      self->ended.push_back(std::move(it->second));
      self->running.erase(it);
    }
  }

  void add(Task task, const std::shared_ptr<Workers>& self) {
    std::vector<std::thread> done;
    {
      std::unique_lock l(m);
      tasks.push_back(std::move(task));
      // The completion that asked for this request may be the last step of
      // a worker's task: that worker is free a moment later.
      if (size_t(idle) < tasks.size() && !running.empty())
        becameIdle.wait_for(l, kSpareWait, [&] { return size_t(idle) >= tasks.size(); });
      if (size_t(idle) >= tasks.size()) {
        wake.notify_one();
      } else {
        std::thread t([self]() { loop(self); });
        const std::thread::id id = t.get_id();
        running.emplace(id, std::move(t));
      }
      done.swap(ended);
    }
    for (auto& t : done) t.join();
  }
};

SharedKeyBlobClient::SharedKeyBlobClient(StorageAccount account, int timeoutMs)
    : account_(std::move(account)), timeoutMs_(timeoutMs), workers_(std::make_shared<Workers>()) {
  endpointPath_ = QUrl(QString::fromStdString(account_.blobEndpoint)).path(QUrl::FullyEncoded).toStdString();
  while (!endpointPath_.empty() && endpointPath_.back() == '/') endpointPath_.pop_back();
}

SharedKeyBlobClient::~SharedKeyBlobClient() {
  {
    std::lock_guard l(workers_->m);
    workers_->stopping = true;
  }
  workers_->wake.notify_all();
  // The workers finish the queue first; completions may start further
  // requests, so take the threads until none is left.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard l(workers_->m);
      for (auto& [id, t] : workers_->running) threads.push_back(std::move(t));
      workers_->running.clear();
      for (auto& t : workers_->ended) threads.push_back(std::move(t));
      workers_->ended.clear();
    }
    if (threads.empty()) break;
    for (auto& t : threads) {
      if (!t.joinable()) continue;
      // The last owner may let go of the client inside one of its own
      // completions: that worker ends by itself right after, touching only
      // the shared queue.
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }
}

std::string SharedKeyBlobClient::containerPath(const std::string& container) const {
  return endpointPath_ + "/" + percentEncode(container);
}

std::string SharedKeyBlobClient::blobPath(const std::string& container, const std::string& blob) const {
  return containerPath(container) + "/" + percentEncode(blob);
}

// Begins with the whole endpoint, scheme and host included, where blobPath gives only the path. No
// signature is added to the URL.
std::string SharedKeyBlobClient::blobUrl(const std::string& container, const std::string& blob) const {
  return account_.blobEndpoint + "/" + percentEncode(container) + "/" + percentEncode(blob);
}

// Builds the text to sign, takes its HMAC-SHA256 with the decoded key and encodes that in base64.
// The date passed in must be the very one sent as x-ms-date, and empty header lines must stay,
// since the service rebuilds the same text line by line.
std::string SharedKeyBlobClient::authorization(const Request& r, const std::string& date) const {
  // Canonical string of the 2015-02-21 service version: the standard headers,
  // a Content-Length left empty when 0, the x-ms-* headers sorted, then the
  // resource with its sorted query parameters.
  std::string contentLength = r.body.empty() ? std::string() : std::to_string(r.body.size());
  std::string s;
  s += r.verb + "\n";
  s += header(r.headers, "Content-Encoding") + "\n";
  s += header(r.headers, "Content-Language") + "\n";
  s += contentLength + "\n";
  s += header(r.headers, "Content-MD5") + "\n";
  s += header(r.headers, "Content-Type") + "\n";
  s += "\n";  // Date: x-ms-date is sent instead
  s += "\n\n\n\n\n";  // If-Modified-Since, If-Match, If-None-Match, If-Unmodified-Since, Range
  // The map sorts the lower-cased names, so "X-MS-Blob-Type" is signed as "x-ms-blob-type" in its
  // sorted place.
  std::map<std::string, std::string> msHeaders;
  for (const auto& [k, v] : r.headers)
    if (lower(k).rfind("x-ms-", 0) == 0) msHeaders[lower(k)] = v;
  // These two replace values of the same name from the request, just as start() sets them after
  // the request's own headers.
  msHeaders["x-ms-date"] = date;
  msHeaders["x-ms-version"] = kServiceVersion;
  for (const auto& [k, v] : msHeaders) s += k + ":" + v + "\n";
  // r.path already holds the endpoint's path, so an emulator's account name appears twice: account
  // devstoreaccount1 and container c give "/devstoreaccount1/devstoreaccount1/c".
  s += "/" + account_.accountName + r.path;
  // Values are signed decoded, though they are sent encoded. comp=block with blockid=QQ== adds the
  // lines "blockid:QQ==" and "comp:block", in that order.
  std::map<std::string, std::vector<std::string>> query;
  for (const auto& [k, v] : r.query) query[lower(k)].push_back(v);
  for (auto& [k, values] : query) {
    std::sort(values.begin(), values.end());
    s += "\n" + k + ":";
    for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + values[i];
  }
  const QByteArray key(reinterpret_cast<const char*>(account_.accountKey.data()),
                       qsizetype(account_.accountKey.size()));
  const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::fromStdString(s), key,
                                                          QCryptographicHash::Sha256);
  return "SharedKey " + account_.accountName + ":" + mac.toBase64().toStdString();
}

void SharedKeyBlobClient::start(Request r, BlobCompletion done) {
  auto task = [this, r = std::move(r), done = std::move(done)](QNetworkAccessManager& manager) {
    std::optional<std::string> error;
    {
      QUrl url(QString::fromStdString(account_.blobEndpoint));
      url.setPath(QString::fromStdString(r.path), QUrl::StrictMode);
      // Built by hand: a block id's "+", "/" and "=" must reach the service encoded.
      std::string query;
      for (const auto& [k, v] : r.query)
        query += (query.empty() ? "" : "&") + percentEncode(k) + "=" + percentEncode(v);
      if (!query.empty()) url.setQuery(QString::fromStdString(query), QUrl::StrictMode);
      QNetworkRequest request(url);
      request.setTransferTimeout(timeoutMs_);
      const std::string date = rfc1123Now();
      for (const auto& [k, v] : r.headers)
        request.setRawHeader(QByteArray::fromStdString(k), QByteArray::fromStdString(v));
      request.setRawHeader("x-ms-date", QByteArray::fromStdString(date));
      request.setRawHeader("x-ms-version", kServiceVersion);
      request.setRawHeader("Authorization", QByteArray::fromStdString(authorization(r, date)));
      const QByteArray body(reinterpret_cast<const char*>(r.body.data()), qsizetype(r.body.size()));
      QNetworkReply* reply = manager.sendCustomRequest(request, QByteArray::fromStdString(r.verb), body);
      QEventLoop loop;
      QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      QTimer::singleShot(timeoutMs_, &loop, [reply]() { reply->abort(); });
      if (!reply->isFinished()) loop.exec();
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      const bool ok = std::find(r.okStatus.begin(), r.okStatus.end(), status) != r.okStatus.end();
      if (!ok) {
        // The service's status and error code only: never the request's headers.
        std::string code = reply->rawHeader("x-ms-error-code").toStdString();
        if (status == 0)
          error = "request failed: " + reply->errorString().toStdString();
        else
          error = "HTTP " + std::to_string(status) + (code.empty() ? "" : " " + code);
      }
      delete reply;
    }
    if (done) done(error);
  };
  workers_->add(std::move(task), workers_);
}

void SharedKeyBlobClient::createContainerIfNotExists(const std::string& container, BlobCompletion done) {
  Request r;
  r.verb = "PUT";
  r.path = containerPath(container);
  r.query = {{"restype", "container"}};
  r.okStatus = {201, 409};  // 409: the container already exists
  start(std::move(r), [done = std::move(done)](std::optional<std::string> e) {
    if (e && e->rfind("HTTP 409", 0) == 0 && e->find("ContainerAlreadyExists") != std::string::npos)
      e.reset();
    if (done) done(e);
  });
}

// Writes the whole blob in one request, so no block list follows. The x-ms-blob-type header is
// covered by the signature along with the other x-ms-* headers.
void SharedKeyBlobClient::uploadText(const std::string& container, const std::string& blob,
                                     const std::string& text, BlobCompletion done) {
  Request r;
  r.verb = "PUT";
  r.path = blobPath(container, blob);
  r.headers["x-ms-blob-type"] = "BlockBlob";
  r.headers["Content-Type"] = "text/plain; charset=UTF-8";
  r.body.assign(text.begin(), text.end());
  r.okStatus = {201};
  start(std::move(r), std::move(done));
}

// Stores one block, which becomes part of the blob only when putBlockList names its id. Requests
// run in parallel, so wait for each block's completion before sending the list.
void SharedKeyBlobClient::putBlock(const std::string& container, const std::string& blob,
                                   const std::string& blockId, std::vector<uint8_t> data,
                                   BlobCompletion done) {
  Request r;
  r.verb = "PUT";
  r.path = blobPath(container, blob);
  r.query = {{"comp", "block"}, {"blockid", blockId}};
  r.headers["Content-Type"] = "application/octet-stream";
  r.body = std::move(data);
  r.okStatus = {201};
  start(std::move(r), std::move(done));
}

void SharedKeyBlobClient::putBlockList(const std::string& container, const std::string& blob,
                                       const std::vector<std::string>& blockIds, BlobCompletion done) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
  // The order of the ids sets the order of the blob's content, whatever order the blocks arrived
  // in.
  for (const auto& id : blockIds) xml += "<Latest>" + xmlEscape(id) + "</Latest>";
  xml += "</BlockList>";
  Request r;
  r.verb = "PUT";
  r.path = blobPath(container, blob);
  r.query = {{"comp", "blocklist"}};
  r.headers["Content-Type"] = "application/xml";
  r.body.assign(xml.begin(), xml.end());
  r.okStatus = {201};
  start(std::move(r), std::move(done));
}

void SharedKeyBlobClient::deleteContainer(const std::string& container, BlobCompletion done) {
  Request r;
  r.verb = "DELETE";
  r.path = containerPath(container);
  r.query = {{"restype", "container"}};
  // 202 means the service accepted the deletion, which may still be under way when done runs. A
  // missing container is reported as an error.
  r.okStatus = {202};
  start(std::move(r), std::move(done));
}

}  // namespace vr
