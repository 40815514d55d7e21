#pragma once

// An X server that resets when its last client leaves, as a bare one does (Xvfb
// without -noreset): a relay from a display of its own (the abstract socket of :n)
// to a real server's, which stops listening for `pause` once its last client has
// gone, so that a client connecting meanwhile is refused, as one connecting during a
// reset is.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/display_servers.h"

namespace vorlane::testing {

class ResettingXRelay {
 public:
  // To the local X server of `upstream` (":m").
  ResettingXRelay(const std::string& upstream, std::chrono::milliseconds pause)
      : upstream_(std::stoi(upstream.substr(1))), pause_(pause) {
    std::tie(listener_, number_) = listenForXClients(XListener::local);
    thread_ = std::thread([this] { run(); });
  }
  ~ResettingXRelay() {
    stop_ = true;
    thread_.join();
    for (const auto& p : pairs_) {
      ::close(p.client);
      ::close(p.server);
    }
    if (listener_ >= 0) ::close(listener_);
  }
  ResettingXRelay(const ResettingXRelay&) = delete;
  ResettingXRelay& operator=(const ResettingXRelay&) = delete;

  std::string display() const { return ":" + std::to_string(number_); }
  // How often the last client left.
  int resets() const { return resets_; }

 private:
  struct Pair {
    int client, server;
  };

  void run() {
    bool hadClients = false;
    auto reopenAt = std::chrono::steady_clock::now();
    while (!stop_) {
      std::vector<pollfd> fds;
      for (const auto& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      // What each side sent, and which pairs a side has left, before any newcomer:
      // a client that comes as the last one leaves meets the reset.
      std::vector<Pair> kept;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        const Pair p = pairs_[i];
        if (relay(fds[2 * i], p.server) && relay(fds[2 * i + 1], p.client)) {
          kept.push_back(p);
        } else {
          ::close(p.client);
          ::close(p.server);
        }
      }
      pairs_ = std::move(kept);
      if (hadClients && pairs_.empty() && listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
        ++resets_;
        hadClients = false;
        reopenAt = std::chrono::steady_clock::now() + pause_;
        continue;
      }
      if (listener_ < 0) {
        if (std::chrono::steady_clock::now() >= reopenAt) listen();
        continue;
      }
      if (fds.back().revents & POLLIN) accept();
      hadClients = hadClients || !pairs_.empty();
    }
  }
  // Passes what `from` has to `to`; false once `from` has closed.
  static bool relay(const pollfd& from, int to) {
    if (!(from.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    char buffer[65536];
    const ssize_t n = ::recv(from.fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (m <= 0) return false;
      sent += m;
    }
    return true;
  }
  void accept() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto [address, length] = abstractXAddress(upstream_);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      ::close(server);
      ::close(client);
      return;
    }
    pairs_.push_back({client, server});
  }
  void listen() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto [address, length] = abstractXAddress(number_);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 16) == 0) {
      listener_ = fd;
    } else {
      ::close(fd);
    }
  }

  int upstream_;
  std::chrono::milliseconds pause_;
  int listener_ = -1, number_ = 0;
  std::vector<Pair> pairs_;  // the relay thread's own until it ends
  std::atomic<bool> stop_{false};
  std::atomic<int> resets_{0};
  std::thread thread_;
};

}  // namespace vorlane::testing
