#pragma once

// Connecting to a display server without waiting past a deadline, for the display
// probes.

#include <sys/socket.h>

#include <string>

#include "platform/clock.h"
#include "platform/deadline_wait.h"
#include "platform/files.h"

namespace vorlane::platform::display {

struct Connection {
  files::Descriptor socket;  // non-blocking and close-on-exec, when connected
  int error = 0;             // why not: an errno value, ETIMEDOUT when the deadline passed
  std::string detail;        // why not, where an errno value says too little
};

// A stream socket connected to `address` by `deadline`.
Connection connectBefore(const sockaddr* address, socklen_t length, SteadyTime deadline);

// Why a connection or an exchange failed, for `error` as above; `limit` is the
// length of the wait that ran out.
std::string failureText(int error, Duration limit);
// Why `c` did not connect.
std::string failureText(const Connection& c, Duration limit);

}  // namespace vorlane::platform::display
