#include "app/platform/QtUrlFetcher.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "media/Log.h"

namespace vr {

std::optional<std::vector<uint8_t>> QtUrlFetcher::fetch(const std::string& url, int timeoutMs) {
  auto result = std::make_shared<std::optional<std::vector<uint8_t>>>();
  const QUrl qurl(QString::fromStdString(url));
  const int deadline = timeoutMs > 0 ? timeoutMs : 1;

  std::unique_ptr<QThread> worker(QThread::create([result, qurl, deadline]() {
    QNetworkAccessManager manager;
    QNetworkRequest request(qurl);
    request.setTransferTimeout(deadline);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A server that trickles bytes keeps the transfer timeout from firing;
    // this bounds the whole fetch.
    QTimer::singleShot(deadline, &loop, [reply]() { reply->abort(); });
    if (!reply->isFinished()) loop.exec();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool httpOk = !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
    if (reply->error() == QNetworkReply::NoError && httpOk) {
      const QByteArray body = reply->readAll();
      *result = std::vector<uint8_t>(body.begin(), body.end());
    } else {
      vr::log("Fetch failed: " + reply->errorString().toStdString());
    }
    delete reply;
  }));
  worker->start();
  // The worker aborts its own request at the deadline, so this wait is
  // bounded by it.
  worker->wait();
  return *result;
}

}  // namespace vr
