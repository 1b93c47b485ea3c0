#include "app/platform/QtTimerService.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "app/platform/ModalState.h"

namespace vr {

namespace {

class QtRepeatingTimer : public RepeatingTimer,
                         public std::enable_shared_from_this<QtRepeatingTimer> {
 public:
  QtRepeatingTimer(double seconds, TimerAction action) : action_(std::move(action)) {
    timer_ = new QTimer(QCoreApplication::instance());
    timer_->setInterval(static_cast<int>(seconds * 1000.0));
    timer_->setTimerType(Qt::PreciseTimer);
  }
  ~QtRepeatingTimer() override {
    if (timer_) timer_->deleteLater();
  }

  void start() {
    // The QTimer holds the timer object alive while it runs, as a scheduled
    // timer is retained by its run loop until it is invalidated.
    std::shared_ptr<QtRepeatingTimer> self = shared_from_this();
    QObject::connect(timer_, &QTimer::timeout, timer_, [self]() { self->tick(); });
    timer_->start();
  }

  void invalidate() override {
    if (!valid_) return;
    valid_ = false;
    if (timer_) {
      timer_->stop();
      // Drops the connection that kept this object alive; deleting the
      // QTimer happens later because we may be inside its own tick.
      QTimer* t = timer_;
      timer_ = nullptr;
      t->disconnect();
      t->deleteLater();
    }
  }
  bool isValid() const override { return valid_; }

 private:
  void tick() {
    if (!valid_ || ModalState::active()) return;
    std::shared_ptr<QtRepeatingTimer> keep = shared_from_this();
    action_(*this);
  }

  TimerAction action_;
  QPointer<QTimer> timer_;
  bool valid_ = true;
};

}  // namespace

std::shared_ptr<RepeatingTimer> QtTimerService::scheduleRepeating(double seconds,
                                                                  TimerAction action) {
  auto timer = std::make_shared<QtRepeatingTimer>(seconds, std::move(action));
  timer->start();
  return timer;
}

}  // namespace vr
