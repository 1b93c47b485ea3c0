/*
 * Asks the Qt event loop to exit; the call itself returns.
 */
#include "app/platform/QtAppLifecycle.h"

#include <QCoreApplication>

namespace vr {

void QtAppLifecycle::terminate() { QCoreApplication::quit(); }

}  // namespace vr
