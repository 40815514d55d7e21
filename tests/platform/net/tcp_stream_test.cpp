// A TCP stream tries every read and write at once and joins the reactor only to
// wait: what it reports for each state of the peer, and that its waits end when
// the peer is ready or the stream is closed.
#include "platform/net/tcp_stream.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <chrono>
#include <future>
#include <string>

#include "platform/net/io_queue.h"

using vorlane::platform::net::IoQueue;
using vorlane::platform::net::TcpStream;
using namespace std::chrono_literals;

namespace {

// Both ends of a TCP connection on 127.0.0.1: `ours` to hand to a stream (left
// blocking, as a stream must not depend on the mode) and the peer's.
struct ConnectedPair {
  ConnectedPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ours = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
  }
  ~ConnectedPair() {
    if (peer >= 0) ::close(peer);
  }
  void peerSends(const std::string& bytes) const { ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything the peer can read until the stream's side ends; "(no end)" added
  // when it does not end within the read's time limit.
  std::string peerReadsToEnd() const {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(peer, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
    return n == 0 ? all : all + "(no end)";
  }
  int ours = -1;
  int peer = -1;
};

std::string readAll(TcpStream& stream, std::error_code& end) {
  std::string got;
  char buf[64];
  for (;;) {
    size_t n = 0;
    end = stream.readNow(buf, n);
    if (end) return got;
    got.append(buf, n);
  }
}

TEST(TcpStream, ExchangeWithAReadyPeerNeverJoinsTheReactor) {
  asio::io_context io;
  ConnectedPair pair;
  TcpStream stream(io, pair.ours, asio::ip::tcp::v4());
  pair.peerSends("ping");
  ::shutdown(pair.peer, SHUT_WR);

  std::error_code end;
  EXPECT_EQ(readAll(stream, end), "ping");
  EXPECT_EQ(end, asio::error::eof);
  size_t n = 0;
  EXPECT_FALSE(stream.writeNow(std::string_view("pong"), n));
  EXPECT_EQ(n, 4u);
  stream.shutdownSend();
  EXPECT_EQ(pair.peerReadsToEnd(), "pong");
  EXPECT_FALSE(stream.joinedReactor());
  EXPECT_TRUE(stream.isOpen());
  stream.close();
  EXPECT_FALSE(stream.isOpen());
}

TEST(TcpStream, ReadSaysWhereThePeerStands) {
  struct Case {
    std::string name;
    void (*peer)(ConnectedPair&);
    std::error_code expected;
  };
  const Case cases[] = {
      {"nothing sent yet", [](ConnectedPair&) {}, asio::error::would_block},
      {"ended its side", [](ConnectedPair& p) { ::shutdown(p.peer, SHUT_WR); }, asio::error::eof},
      {"reset the connection",
       [](ConnectedPair& p) {
         linger abort{1, 0};
         ::setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
         ::close(p.peer);
         p.peer = -1;
       },
       asio::error::connection_reset},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    ConnectedPair pair;
    TcpStream stream(io, pair.ours, asio::ip::tcp::v4());
    c.peer(pair);
    char buf[16];
    size_t n = 0;
    EXPECT_EQ(stream.readNow(buf, n), c.expected) << c.name;
    EXPECT_EQ(n, 0u) << c.name;
    EXPECT_FALSE(stream.joinedReactor()) << c.name;
  }
}

TEST(TcpStream, DroppedStreamClosesItsSocket) {
  ConnectedPair pair;
  {
    asio::io_context io;
    TcpStream stream(io, pair.ours, asio::ip::tcp::v4());
    TcpStream moved(std::move(stream));  // the socket goes with the move, and is closed once
    EXPECT_FALSE(stream.isOpen());
    EXPECT_TRUE(moved.isOpen());
  }
  EXPECT_EQ(pair.peerReadsToEnd(), "");
}

// A stream on an I/O queue's thread, as the control server keeps them.
struct QueuedStream {
  QueuedStream() {
    queue.sync([&] { stream.emplace(queue.context(), pair.ours, asio::ip::tcp::v4()); });
  }
  ~QueuedStream() {
    queue.sync([&] { stream.reset(); });
  }
  template <typename Work>
  auto on(Work work) {
    decltype(work()) result{};
    queue.sync([&] { result = work(); });
    return result;
  }
  ConnectedPair pair;
  IoQueue queue{"tcp-stream-test"};
  std::optional<TcpStream> stream;
};

TEST(TcpStreamConcurrency, WaitForThePeerToSendEndsWhenItDoes) {
  std::promise<std::error_code> woke;  // outlives the stream and its waits
  QueuedStream s;
  const bool waiting = s.on([&] {
    char buf[16];
    size_t n = 0;
    if (s.stream->readNow(buf, n) != asio::error::would_block) return false;
    s.stream->waitReadable([&](const std::error_code& ec) { woke.set_value(ec); });
    return s.stream->joinedReactor();
  });
  ASSERT_TRUE(waiting);
  s.pair.peerSends("late");
  auto result = woke.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  const std::string got = s.on([&] {
    std::error_code end;
    return readAll(*s.stream, end);
  });
  EXPECT_EQ(got, "late");
}

TEST(TcpStreamConcurrency, WaitForRoomToWriteEndsWhenThePeerReads) {
  std::promise<std::error_code> woke;  // outlives the stream and its waits
  QueuedStream s;
  // The send buffer fills because the peer reads nothing yet.
  const size_t queued = s.on([&] {
    const std::string chunk(64 * 1024, 'w');
    size_t total = 0, n = 0;
    while (!s.stream->writeNow(chunk, n)) total += n;
    s.stream->waitWritable([&](const std::error_code& ec) { woke.set_value(ec); });
    return total;
  });
  ASSERT_GT(queued, 0u);
  auto result = woke.get_future();
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "no room while the peer reads nothing";
  char buf[65536];
  size_t read = 0;
  while (read < queued && result.wait_for(0s) != std::future_status::ready) {
    const ssize_t n = ::recv(s.pair.peer, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    read += static_cast<size_t>(n);
  }
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(result.get());
}

TEST(TcpStreamConcurrency, ClosingEndsAWaitAsAborted) {
  std::promise<std::error_code> woke;  // outlives the stream and its waits
  QueuedStream s;
  s.on([&] {
    s.stream->waitReadable([&](const std::error_code& ec) { woke.set_value(ec); });
    s.stream->close();
    return true;
  });
  auto result = woke.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), asio::error::operation_aborted);
  EXPECT_EQ(s.pair.peerReadsToEnd(), "");
}

}  // namespace
