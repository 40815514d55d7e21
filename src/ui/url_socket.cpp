/*
 * Carries vorlane: URLs from a short-lived process to the running agent over a Unix stream socket.
 * A sender calls forward, which writes the URLs one per line, closes its writing side and waits
 * briefly for the agent to close. The agent's URLSocket binds the path, then serve runs on its own
 * thread. serve takes one connection at a time, refuses other users, reads up to 64 KiB and passes
 * the lines to the callback. The destructor wakes serve through a pipe, joins it and removes the
 * socket file.
 */
#include "ui/url_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/log.h"

namespace vorlane::ui {
namespace {

constexpr size_t kMaxDelivery = 64 * 1024;
constexpr int kReadTimeoutMs = 2000;

bool address(const std::filesystem::path& path, sockaddr_un& out) {
  std::memset(&out, 0, sizeof out);
  out.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path must fit together with its terminating NUL; a longer path is refused rather than cut.
  if (text.size() >= sizeof out.sun_path) return false;
  std::memcpy(out.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of zero bytes counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> URLSocket::defaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  return std::filesystem::path(runtime) / kFileName;
}

std::vector<std::string> URLSocket::urlArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> urls;
  for (const auto& a : arguments) {
    if (a.size() <= 8) continue;  // the scheme alone names nothing
    std::string scheme = a.substr(0, 8);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "vorlane:") urls.push_back(a);
  }
  return urls;
}

bool URLSocket::forward(const std::filesystem::path& path, const std::vector<std::string>& urls) {
  sockaddr_un addr;
  if (!address(path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    std::string data;
    // Each URL ends with a newline, which is the separator serve splits on.
    for (const auto& u : urls) data += u + "\n";
    ok = writeAll(fd, data);
    ::shutdown(fd, SHUT_WR);
    // Wait for the agent to take it all (it closes its end) so nothing is lost.
    char byte;
    pollfd p{fd, POLLIN, 0};
    // The agent sends nothing back, so this single recv returns once the agent closes its end. It
    // waits at most 2 s and is skipped when the write failed.
    if (ok && ::poll(&p, 1, kReadTimeoutMs) > 0) [[maybe_unused]] ssize_t n = ::recv(fd, &byte, 1, 0);
  }
  ::close(fd);
  // With an empty list this reports only whether connect succeeded, which is how the constructor
  // tests for a live agent.
  return ok;
}

URLSocket::URLSocket(std::filesystem::path path, std::function<void(std::vector<std::string>)> received)
    : path_(std::move(path)), received_(std::move(received)) {
  sockaddr_un addr;
  if (!address(path_, addr)) throw std::runtime_error("socket path too long: " + path_.string());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("cannot create the URL socket");
  // Only a socket file left by an agent that is gone is replaced.
  std::error_code ec;
  // forward with no URLs is the liveness probe. A file at the path that is not a socket is left in
  // place, and bind then fails.
  if (std::filesystem::is_socket(path_, ec) && !forward(path_, {})) std::filesystem::remove(path_, ec);
  // Created owner-only from the start: no moment where others could connect.
  const mode_t oldMask = ::umask(0177);
  // Under the 0177 mask the socket file gets mode 0600, and the old mask is restored straight
  // after bind.
  const int bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(oldMask);
  if (bound != 0 || ::listen(listener_, 8) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("cannot listen at " + path_.string() + ": " + why);
  }
  // The stop pipe exists before the thread starts, so serve always has both descriptors to poll.
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot create the URL socket's stop pipe");
  }
  // received_ is therefore called on this thread, not on the thread that made the socket.
  thread_ = std::thread([this] { serve(); });
}

URLSocket::~URLSocket() {
  // The byte in the pipe wakes serve's poll. Joining before closing keeps serve from using
  // descriptors that are already closed.
  [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void URLSocket::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over a pending connection.
    if (fds[1].revents) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t len = sizeof peer;
    // A connection whose peer credentials cannot be read, or whose user id differs from this
    // process's, is closed unread.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      Log::lifecycle().error("URL socket: refused a connection from another user");
      ::close(fd);
      continue;
    }
    std::string data;
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Each wait is bounded at 2 s, so a silent client holds the loop up to that long per read.
      // What arrived before a timeout is still used.
      if (::poll(&p, 1, kReadTimeoutMs) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      if (data.size() > kMaxDelivery) break;
    }
    ::close(fd);
    // A delivery over 64 KiB is dropped whole, not cut short.
    if (data.size() > kMaxDelivery) continue;
    std::vector<std::string> urls;
    size_t start = 0;
    // Splits on newlines, skipping empty lines and keeping a last line that has no newline, so
    // "a\n\nb" gives [a, b].
    while (start < data.size()) {
      size_t end = data.find('\n', start);
      if (end == std::string::npos) end = data.size();
      if (end > start) urls.push_back(data.substr(start, end - start));
      start = end + 1;
    }
    // The callback runs on the serve thread, and only for a delivery with at least one non-empty
    // line.
    if (!urls.empty()) received_(std::move(urls));
  }
}

}  // namespace vorlane::ui
