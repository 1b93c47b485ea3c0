/*
 * Implements termination of the application by way of Qt's event loop.
 */
#pragma once

#include "app/platform/AppLifecycle.h"

namespace vr {

class QtAppLifecycle : public AppLifecycle {
 public:
  void terminate() override;
};

}  // namespace vr
