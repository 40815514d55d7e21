/*
 * Runs a listener at a socket file on the thread of its own `net::IoQueue`. The constructor first
 * probes any socket file already at the path and removes it only when nobody answers. Then, on the
 * queue's thread, it builds `Core`, binds owner-only, listens and starts accepting. `Core` checks
 * each accepted connection's kernel credentials, reads until the client ends its sending side,
 * runs the handler, writes the answer and closes. A deadline per connection and a cap on open
 * connections bound the work. Its state is touched only from handlers on the queue's context or
 * inside `queue_->sync`, and the destructor stops it there before removing the file.
 */
#include "platform/ipc/local_message_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <list>
#include <system_error>

#include "platform/ipc/local_message_client.h"
#include "platform/ipc/local_socket_address.h"
#include "platform/net/close_on_exec.h"
#include "platform/net/io_deadlines.h"
#include "platform/net/io_queue.h"

namespace vorlane::platform::ipc {

using Local = asio::local::stream_protocol;

namespace {

PeerCredentials credentials(Local::socket& socket) {
  ucred cred{};
  socklen_t length = sizeof cred;
  PeerCredentials peer;
  // A failed query leaves the uid at the largest unsigned value, which `take` compares against the
  // accepted user, and the pid at 0.
  peer.uid = static_cast<unsigned>(-1);  // nobody, unless the kernel says otherwise
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0) {
    peer.pid = cred.pid;
    peer.uid = cred.uid;
  }
  return peer;
}

// Replaces a socket file whose server is gone; throws when one answers there.
void clearStaleSocket(const std::filesystem::path& path) {
  std::error_code ec;
  // Anything but a socket, including a symbolic link to one, is left alone; `bind` later fails on
  // whatever occupies the path.
  if (!std::filesystem::is_socket(std::filesystem::symlink_status(path, ec))) return;
  // Nothing is sent: an empty message asks nothing of a live server.
  const auto probe = LocalExchange::run(path, {});
  // `noServer` covers a missing file and a refused connection, so only a socket with no listener
  // is removed; `otherUser` and `failed` fall to the throw.
  if (probe.outcome == LocalExchange::Outcome::noServer) {
    std::filesystem::remove(path, ec);
    return;
  }
  throw std::system_error(std::make_error_code(std::errc::address_in_use),
                          path.string() + (probe.outcome == LocalExchange::Outcome::answered
                                               ? ": another server answers there"
                                               : ": the socket there is busy: " + probe.reason));
}

}  // namespace

// Shared so that every pending handler keeps it alive through its `self` capture, even after
// `LocalMessageServer` drops `core_`.
struct LocalMessageServer::Core : std::enable_shared_from_this<Core> {
  struct Connection {
    explicit Connection(Local::socket s) : socket(std::move(s)) {}
    Local::socket socket;
    PeerCredentials peer;
    std::string message;
    // Set from `peers.accepted` when that gives a non-empty handler.
    Handler handler;  // none: the server's
    std::string answer;
    std::array<char, 4096> buffer{};
    std::unique_ptr<net::IoDeadlines::Entry> deadline;
    // Set once by `close`; callbacks that run afterwards see it and do nothing more.
    bool closed = false;
  };

  Core(asio::io_context& io, Handler handler, Clock& clock, Limits limits, Peers peers)
      : handler(std::move(handler)),
        limits(limits),
        peers(std::move(peers)),
        user(this->peers.user.value_or(::getuid())),
        acceptor(io),
        retry(io),
        deadlines(std::make_unique<net::IoDeadlines>(io, clock, std::vector<Duration>{limits.messageTime})) {}

  Handler handler;
  const Limits limits;
  const Peers peers;
  const unsigned user;
  Local::acceptor acceptor;
  asio::steady_timer retry;
  std::unique_ptr<net::IoDeadlines> deadlines;
  std::list<std::shared_ptr<Connection>> open;  // oldest first
  bool stopped = false;

  // Accepted by hand rather than by Asio's accept, so that each connection is
  // close-on-exec from the start (`net::acceptCloseOnExec`).
  void acceptNext() {
    acceptor.async_wait(Local::acceptor::wait_read, [self = shared_from_this()](const std::error_code& ec) {
      // `operation_aborted` comes from `stop` closing the acceptor.
      if (self->stopped || ec == asio::error::operation_aborted) return;
      self->acceptReady();
    });
  }

  void acceptReady() {
    // Taking connections in small batches lets the ones already taken be served.
    constexpr int kBatch = 16;
    // Interrupted or aborted accepts still count toward the 16. After a full batch, the post below
    // queues the next batch behind the handlers already waiting.
    for (int taken = 0; taken < kBatch; ++taken) {
      if (stopped) return;
      const int fd = net::acceptCloseOnExec(acceptor.native_handle());
      if (fd < 0) {
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return acceptNext();
        // Out of descriptors or the like: try again shortly rather than spin.
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([self = shared_from_this()](const std::error_code& e) {
          if (!e && !self->stopped) self->acceptReady();
        });
        return;
      }
      std::error_code ec;
      Local::socket socket(acceptor.get_executor());
      // If `assign` fails the socket never owned `fd`, so it is closed by hand.
      socket.assign(Local(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      take(std::move(socket));
    }
    asio::post(acceptor.get_executor(), [self = shared_from_this()] {
      if (!self->stopped) self->acceptReady();
    });
  }

  void take(Local::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->peer = credentials(connection->socket);
    // The check comes before any byte is read, so another user's data never reaches a handler.
    if (connection->peer.uid != user) {
      if (peers.refused) peers.refused(connection->peer);
      std::error_code ignored;
      connection->socket.close(ignored);
      return;
    }
    if (peers.accepted) connection->handler = peers.accepted(connection->peer);
    std::weak_ptr<Connection> weak = connection;
    // Weak references keep a pending deadline from holding the server or the connection alive.
    connection->deadline = std::make_unique<net::IoDeadlines::Entry>([self = weak_from_this(), weak] {
      auto core = self.lock();
      auto c = weak.lock();
      if (core && c) core->close(*c);  // too slow: dropped, never handed on
    });
    // The deadline stays armed until `close`, so it bounds the whole connection from acceptance
    // on, including writing the answer.
    deadlines->arm(*connection->deadline, 0);
    open.push_back(connection);
    // A newcomer beyond the limit takes the slot of the oldest.
    while (open.size() > limits.connections) close(*open.front());
    read(connection);
  }

  void read(const std::shared_ptr<Connection>& c) {
    c->socket.async_read_some(asio::buffer(c->buffer), [self = shared_from_this(), c](const std::error_code& ec,
                                                                                      size_t n) {
      if (c->closed) return;
      if (ec == asio::error::eof) {
        self->answer(c);
        return;
      }
      if (ec) {
        self->close(*c);
        return;
      }
      c->message.append(c->buffer.data(), n);
      // With the default limit of 64 KiB, a message of 65,537 bytes is dropped before any handler
      // sees it.
      if (c->message.size() > self->limits.messageBytes) {
        self->close(*c);
        return;
      }
      self->read(c);
    });
  }

  void answer(const std::shared_ptr<Connection>& c) {
    try {
      // The handler runs synchronously on this thread, so the deadline cannot fire while it runs.
      auto answer = (c->handler ? c->handler : handler)(std::move(c->message), c->peer);
      if (!answer) {
        close(*c);
        return;
      }
      // The answer is kept in the connection so the buffer stays valid until `async_write`
      // finishes. The callback's `c` capture keeps the connection alive.
      c->answer = std::move(*answer);
    } catch (...) {
      close(*c);
      return;
    }
    asio::async_write(c->socket, asio::buffer(c->answer), [self = shared_from_this(), c](const std::error_code&, size_t) {
      // The connection closes after the write whether or not it succeeded.
      if (!c->closed) self->close(*c);
    });
  }

  void close(Connection& c) {
    if (c.closed) return;
    c.closed = true;
    if (c.deadline) deadlines->disarm(*c.deadline);
    std::error_code ignored;
    c.socket.shutdown(Local::socket::shutdown_both, ignored);
    c.socket.close(ignored);
    // Removal is by identity. Pending callbacks still hold their `shared_ptr` and find `closed`
    // set.
    open.remove_if([&c](const std::shared_ptr<Connection>& o) { return o.get() == &c; });
  }

  void stop() {
    // Set first, so that handlers already queued return without touching the closed acceptor or
    // timer.
    stopped = true;
    std::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    while (!open.empty()) close(*open.front());
    // Dropping the deadlines last means no entry fires after every connection is closed.
    deadlines.reset();
  }
};

LocalMessageServer::LocalMessageServer(std::filesystem::path path, Handler handler, Clock& clock, Limits limits,
                                       Peers peers)
    : path_(std::move(path)), queue_(std::make_unique<net::IoQueue>("vorlane.url-socket")) {
  sockaddr_un address{};
  if (!socketAddress(path_, address))
    throw std::system_error(std::make_error_code(std::errc::filename_too_long), path_.string());
  clearStaleSocket(path_);
  std::exception_ptr failed;
  // `sync` runs on the queue's thread and waits. Any exception is carried back and rethrown on the
  // caller's thread once the queue is gone.
  queue_->sync([&] {
    try {
      core_ = std::make_shared<Core>(queue_->context(), std::move(handler), clock, limits, std::move(peers));
      net::openCloseOnExec(core_->acceptor, Local(), "cannot make a socket", SOCK_NONBLOCK);
      // Created owner-only from the start: there is no moment when others could connect.
      const mode_t oldMask = ::umask(0177);
      std::error_code ec;
      core_->acceptor.bind(Local::endpoint(path_.string()), ec);
      ::umask(oldMask);
      if (ec) throw std::system_error(ec, "cannot listen at " + path_.string());
      core_->acceptor.listen(asio::socket_base::max_listen_connections);
      core_->acceptNext();
    } catch (...) {
      failed = std::current_exception();
      if (core_) core_->stop();
      core_.reset();
    }
  });
  if (failed) {
    queue_.reset();
    std::rethrow_exception(failed);
  }
}

LocalMessageServer::~LocalMessageServer() {
  // Stopping comes before the queue is reset, and the file is removed last, once nothing listens
  // on it.
  queue_->sync([this] { core_->stop(); });
  core_.reset();
  queue_.reset();  // the operations cut short end on the server's thread first
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

size_t LocalMessageServer::openConnections() const {
  size_t n = 0;
  queue_->sync([&] { n = core_->open.size(); });
  return n;
}

}  // namespace vorlane::platform::ipc
