#pragma once

#include "control/control_response.h"
#include "control/http_request.h"

namespace vorlane {

// The routes behind the control server's checks: it hands them every request that
// carries the marker header and the paired token, except the health probe.
class ControlRoutes {
 public:
  virtual ~ControlRoutes() = default;
  // Runs on the control server's queue and answers at once.
  virtual ControlResponse route(const HTTPRequest& request) = 0;
};

}  // namespace vorlane
