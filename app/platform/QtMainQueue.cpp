/*
 * Hands a task to the main thread's event loop, or drops it when no application object or no
 * callable exists.
 */
#include "app/platform/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vr {

void QtMainQueue::post(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !task) return;
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

}  // namespace vr
