#pragma once

#include "app/platform/Connectivity.h"

namespace vr {

// Online means: some network interface other than loopback is up, running and
// has an address.
class QtConnectivity : public Connectivity {
 public:
  bool isOnline() override;
};

}  // namespace vr
