#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace vorlane::platform::net {
class IoQueue;
}

namespace vorlane::platform::ipc {

// Who is at the other end of a local connection, as the kernel tells it (never as
// the peer says).
struct PeerCredentials {
  int pid = 0;
  unsigned uid = 0;
};

// How many connections a `LocalMessageServer` keeps open, and for how long.
struct LocalMessageLimits {
  size_t connections = 16;
  Duration messageTime = std::chrono::seconds(1);
  size_t messageBytes = 64 * 1024;
};

// Short messages from other processes of this user over a Unix socket that only
// the user may reach. A client sends one message and ends its sending side; the
// server hands the message to its handler, writes back the handler's answer and
// closes. Several clients are served at once on the server's own thread, so none can
// hold up the others: a message must be complete within a time limit, and a
// connection beyond the limit of open ones ends the oldest. A message that is not
// complete is never handed on.
class LocalMessageServer {
 public:
  using Limits = LocalMessageLimits;
  // Runs on the server's thread; returns the answer, or none to close the connection
  // without one.
  using Handler = std::function<std::optional<std::string>(std::string message, const PeerCredentials& peer)>;

  // Who may connect, and what the server's owner learns of each connection; all on
  // the server's thread.
  struct Peers {
    // The user whose connections are taken; none: this process's user.
    std::optional<unsigned> user;
    // Runs as a connection of that user is accepted, before any of its message is
    // read, and gives the handler of that connection's message (which may keep what
    // was true of the sender then). None, or an empty handler: the server's handler.
    std::function<Handler(const PeerCredentials& peer)> accepted;
    // A connection of another user, closed at once.
    std::function<void(const PeerCredentials& peer)> refused;
  };

  // Listens at `path`, a socket file only the owner can use. A socket file already
  // there is replaced only when connecting to it is refused (its server is gone).
  // Throws std::system_error when something answers there, or when the path cannot
  // be listened on. Time limits follow `clock`.
  LocalMessageServer(std::filesystem::path path, Handler handler, Clock& clock = Clock::system(), Limits limits = {},
                     Peers peers = {});
  // Closes every connection and removes the socket file.
  ~LocalMessageServer();
  LocalMessageServer(const LocalMessageServer&) = delete;
  LocalMessageServer& operator=(const LocalMessageServer&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Connections open now (after the work already queued on the server's thread).
  size_t openConnections() const;

 private:
  struct Core;
  std::filesystem::path path_;
  std::unique_ptr<net::IoQueue> queue_;
  std::shared_ptr<Core> core_;
};

}  // namespace vorlane::platform::ipc
