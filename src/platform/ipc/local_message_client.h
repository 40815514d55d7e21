#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vorlane::platform::ipc {

// One exchange with a `LocalMessageServer` from a short-lived process: connect, check
// that the listener is this user's (its credentials, as the kernel took them), send
// the message, end the sending side, and read the answer until the server closes.
// Every step has a bound, so a server that is stuck, or a socket that somebody else
// holds busy, never keeps the caller waiting for long. System time.
struct LocalExchange {
  enum class Outcome {
    noServer,   // no socket file, or connecting to it was refused: nobody listens there
    answered,   // the server took the message and closed after its answer
    otherUser,  // another user listens there: nothing was sent
    failed,     // anything else; `reason` says what
  };
  Outcome outcome = Outcome::failed;
  std::string answer;
  std::string reason;

  static constexpr Duration kSendLimit = std::chrono::seconds(1);
  static constexpr Duration kAnswerLimit = std::chrono::seconds(2);
  static constexpr size_t kMaxAnswer = 64 * 1024;

  // Connecting and sending take at most `sendLimit` together; the server must then
  // have answered and closed within `answerLimit`.
  static LocalExchange run(const std::filesystem::path& path, std::string_view message,
                           Duration sendLimit = kSendLimit, Duration answerLimit = kAnswerLimit);
};

}  // namespace vorlane::platform::ipc
