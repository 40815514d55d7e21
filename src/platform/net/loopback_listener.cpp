#include "platform/net/loopback_listener.h"

#include <asio/error.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>

#include "platform/net/close_on_exec.h"

namespace vorlane::platform::net {

struct LoopbackListener::Acceptor {
  Acceptor(asio::io_context& io, const asio::ip::tcp& protocol) : io(io), protocol(protocol), acceptor(io), retry(io) {}
  asio::io_context& io;
  const asio::ip::tcp protocol;
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer retry;
  bool cancelled = false;
  Accepted onAccept;
  Failed onFailed;
};

namespace {

using asio::ip::tcp;

// SO_REUSEADDR on Linux only lets a new listener bind over connections left in
// TIME_WAIT (the server closes first, so those are ours after a restart); it never
// lets two sockets listen on one port. SO_REUSEPORT, which would, is not set.
void openAndListen(tcp::acceptor& acceptor, const tcp::endpoint& at, bool v6only) {
  openCloseOnExec(acceptor, at.protocol(), "socket");
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  if (v6only) acceptor.set_option(asio::ip::v6_only(true));
  acceptor.bind(at);
  acceptor.listen(asio::socket_base::max_listen_connections);
}

bool ipv6Unavailable(const std::error_code& ec) {
  return ec == asio::error::address_family_not_supported || ec == std::errc::address_not_available;
}

// Temporary shortages: the listener waits and tries again.
bool isTransient(const std::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Failures of the one connection being accepted: accept the next one at once.
bool isPerConnection(const std::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == std::errc::protocol_error ||
         ec == std::errc::operation_not_permitted ||
         ec == asio::error::interrupted;
}

}  // namespace

LoopbackListener::LoopbackListener(asio::io_context& io, uint16_t port) : io_(io), port_(port) {
  // With a picked port, the one free on 127.0.0.1 may be taken on ::1: pick again.
  const int attempts = port == 0 ? 16 : 1;
  for (int attempt = 1;; ++attempt) {
    acceptors_.clear();
    auto v4 = std::make_shared<Acceptor>(io, tcp::v4());
    openAndListen(v4->acceptor, tcp::endpoint(asio::ip::address_v4::loopback(), port), false);
    port_ = v4->acceptor.local_endpoint().port();
    acceptors_.push_back(v4);

    auto v6 = std::make_shared<Acceptor>(io, tcp::v6());
    try {
      openAndListen(v6->acceptor, tcp::endpoint(asio::ip::address_v6::loopback(), port_), true);
      acceptors_.push_back(v6);
      return;
    } catch (const std::system_error& e) {
      if (ipv6Unavailable(e.code())) return;
      if (e.code() != asio::error::address_in_use || attempt >= attempts) throw;
    }
  }
}

LoopbackListener::~LoopbackListener() { cancel(); }

void LoopbackListener::start(Accepted onAccept, Failed onFailed) {
  onAccept_ = std::move(onAccept);
  onFailed_ = std::move(onFailed);
  for (const auto& a : acceptors_) {
    a->onAccept = onAccept_;
    a->onFailed = onFailed_;
    std::error_code ignored;
    a->acceptor.non_blocking(true, ignored);
    acceptReady(a);
  }
}

void LoopbackListener::cancel() {
  for (const auto& a : acceptors_) {
    a->cancelled = true;
    std::error_code ignored;
    a->retry.cancel();
    a->acceptor.close(ignored);
  }
}

// The handlers hold the acceptor, not the listener: they may run after it is gone.
void LoopbackListener::acceptNext(std::shared_ptr<Acceptor> a) {
  if (a->cancelled) return;
  std::weak_ptr<Acceptor> weak = a;
  a->acceptor.async_wait(tcp::acceptor::wait_read, [weak](std::error_code ec) {
    auto a = weak.lock();
    if (!a || a->cancelled || ec == asio::error::operation_aborted) return;
    // A failed wait shows again in the accept that follows.
    acceptReady(a);
  });
}

void LoopbackListener::acceptReady(std::shared_ptr<Acceptor> a) {
  // Taking connections in small batches lets the ones already taken be served.
  constexpr int kBatch = 16;
  for (int taken = 0; taken < kBatch; ++taken) {
    if (a->cancelled) return;
    tcp::endpoint peer;
    std::error_code ec;
    socklen_t length = static_cast<socklen_t>(peer.capacity());
    const int descriptor = acceptCloseOnExec(a->acceptor.native_handle(), peer.data(), &length);
    if (descriptor >= 0) {
      peer.resize(length);
      // Kept alive by the call, should it cancel the listener and drop the last owner.
      auto onAccept = a->onAccept;
      onAccept(TcpStream(a->io, descriptor, a->protocol), peer);
      continue;
    }
    ec = std::error_code(errno, asio::error::get_system_category());
    if (ec == asio::error::would_block || ec == asio::error::try_again) return acceptNext(a);
    if (ec == asio::error::operation_aborted) return;
    if (isPerConnection(ec)) continue;
    const bool transient = isTransient(ec);
    auto onFailed = a->onFailed;
    onFailed(ec, !transient);
    if (!transient || a->cancelled) return;
    // The connections still waiting are tried again without waiting for another.
    std::weak_ptr<Acceptor> weak = a;
    a->retry.expires_after(std::chrono::milliseconds(250));
    a->retry.async_wait([weak](std::error_code waitError) {
      auto a = weak.lock();
      if (!a || a->cancelled || waitError) return;
      acceptReady(a);
    });
    return;
  }
  std::weak_ptr<Acceptor> weak = a;
  asio::post(a->acceptor.get_executor(), [weak] {
    if (auto a = weak.lock(); a && !a->cancelled) acceptReady(a);
  });
}

}  // namespace vorlane::platform::net
