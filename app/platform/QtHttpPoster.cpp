/*
 * Sends each POST from its own thread, which runs a private event loop until the reply finishes
 * and then calls the completion. The threads are kept in a list under the mutex so that the
 * destructor can join them.
 */
#include "app/platform/QtHttpPoster.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace vr {

QtHttpPoster::~QtHttpPoster() {
  std::vector<std::thread> threads;
  {
    std::lock_guard l(mutex_);
    // Taken out under the lock but joined without it, so a completion that calls post() meanwhile
    // does not deadlock.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // released from its own completion
    else
      t.join();
  }
}

void QtHttpPoster::post(const std::string& url, const std::map<std::string, std::string>& headers,
                        const std::string& body, std::function<void(HttpResult)> done) {
  std::lock_guard l(mutex_);
  // Everything is captured by value, as the caller's references may be gone when the thread runs.
  threads_.emplace_back([url, headers, body, done = std::move(done), timeout = timeoutMs_]() {
    HttpResult result;
    {
      QNetworkAccessManager manager;
      QNetworkRequest request(QUrl(QString::fromStdString(url), QUrl::StrictMode));
      request.setTransferTimeout(timeout);
      for (const auto& [k, v] : headers)
        request.setRawHeader(QByteArray::fromStdString(k), QByteArray::fromStdString(v));
      QNetworkReply* reply = manager.post(request, QByteArray::fromStdString(body));
      QEventLoop loop;
      QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      // Limits the whole request, whereas the transfer timeout only ends one that has stalled.
      QTimer::singleShot(timeout, &loop, [reply]() { reply->abort(); });
      if (!reply->isFinished()) loop.exec();
      result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      // A reply such as 404 keeps its status and sets no error.
      if (result.status == 0) result.error = reply->errorString().toStdString();
      delete reply;
    }
    if (done) done(result);
  });
}

}  // namespace vr
