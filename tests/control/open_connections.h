#pragma once

// Waiting, without timing anything, for the control server to have taken or closed
// connections on its own queue.

#include <chrono>
#include <cstddef>
#include <thread>

#include "control/control_server.h"

namespace vorlane::testing {

// Polls until `server` holds `n` connections; false when it has not within a long while.
inline bool waitForOpenConnections(ControlServer& server, size_t n) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.openConnections() != n) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace vorlane::testing
