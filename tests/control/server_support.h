#pragma once

// What tests of the control server on loopback share: the clock its time limits follow,
// and waiting, without timing anything, for it to have taken or closed connections on
// its own queue.

#include <chrono>
#include <cstddef>
#include <thread>

#include "control/control_server.h"
#include "platform/clock.h"
#include "support/wait_until.h"

namespace vorlane::testing {

// The manual clock of `Fixture`'s servers. A handler still running on the control queue
// may hold a server a moment after its test is over, so the clock lives for the whole
// program.
template <typename Fixture>
platform::ManualClock& programLongClock() {
  static auto* clock = new platform::ManualClock;
  return *clock;
}

// Polls until `server` holds `n` connections; false, with the test failed, when it has
// not within a long while.
inline bool waitForOpenConnections(ControlServer& server, size_t n) {
  return WAIT_UNTIL_FOR(server.openConnections() == n, std::chrono::seconds(15));
}

}  // namespace vorlane::testing
