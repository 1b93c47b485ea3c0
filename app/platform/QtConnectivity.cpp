/*
 * Judges from the state of the local network interfaces alone, sending nothing, and stops at the
 * first usable address.
 */
#include "app/platform/QtConnectivity.h"

#include <QNetworkInterface>

namespace vr {

bool QtConnectivity::isOnline() {
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    const auto flags = iface.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack)) {
      continue;
    }
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      // A link-local address counts too; only null and loopback ones are passed over.
      if (!entry.ip().isNull() && !entry.ip().isLoopback()) return true;
    }
  }
  return false;
}

}  // namespace vr
