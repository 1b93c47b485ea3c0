#include "app/platform/QtBackgroundQueue.h"

#include <QThread>
#include <QThreadPool>

namespace vr {

void QtBackgroundQueue::async(std::function<void()> task) {
  if (!task) return;
  QThreadPool* pool = QThreadPool::globalInstance();
  // Jobs block their thread for their whole run: never let them queue
  // behind one another.
  if (pool->activeThreadCount() >= pool->maxThreadCount()) {
    pool->setMaxThreadCount(pool->maxThreadCount() + 1);
  }
  pool->start(std::move(task), QThread::HighPriority);
}

}  // namespace vr
