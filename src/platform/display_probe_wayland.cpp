// The Wayland display probe: the socket the Wayland library connects to, and a round
// trip (a sync request, answered by the compositor's "done"), with every wait bounded.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/display_probe_connection.h"
#include "platform/display_probe.h"
#include "platform/ipc/local_socket_address.h"

namespace vorlane::platform {
namespace {

std::string errorOf(wl_display* display) {
  const int error = ::wl_display_get_error(display);
  if (error == EPROTO) return "the compositor reported a protocol error";
  return display::failureText(error ? error : EPIPE, {});
}

// Empty once the compositor has answered a sync request by `deadline`, else why not.
std::string roundTrip(wl_display* display, SteadyTime deadline, Duration limit) {
  static const wl_callback_listener listener{
      [](void* answered, wl_callback*, uint32_t) { *static_cast<bool*>(answered) = true; }};
  wl_callback* callback = ::wl_display_sync(display);
  if (!callback) return std::strerror(errno);
  bool answered = false;
  ::wl_callback_add_listener(callback, &listener, &answered);
  const int fd = ::wl_display_get_fd(display);
  std::string why;
  while (!answered && why.empty()) {
    // Events already read are dispatched before the next read.
    if (::wl_display_prepare_read(display) != 0) {
      if (::wl_display_dispatch_pending(display) < 0) why = errorOf(display);
      continue;
    }
    int flushed;
    while ((flushed = ::wl_display_flush(display)) < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, deadline)) {
    }
    if (flushed < 0 && errno != EPIPE) {  // a closed connection may still hold the compositor's last words
      why = display::failureText(errno == EAGAIN ? ETIMEDOUT : errno, limit);
      ::wl_display_cancel_read(display);
      break;
    }
    if (!waitFor(fd, POLLIN, deadline)) {
      why = display::failureText(ETIMEDOUT, limit);
      ::wl_display_cancel_read(display);
      break;
    }
    if (::wl_display_read_events(display) < 0 || ::wl_display_dispatch_pending(display) < 0) why = errorOf(display);
  }
  ::wl_callback_destroy(callback);
  return why;
}

}  // namespace

std::string waylandDisplayLabel() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  return name ? std::string("WAYLAND_DISPLAY=") + name : "wayland-0";
}

std::string whyWaylandDisplayFails(Duration limit) {
  const auto fails = [](const std::string& why) { return waylandDisplayLabel() + ": " + why; };
  const char* variable = std::getenv("WAYLAND_DISPLAY");
  std::string path = variable ? variable : "wayland-0";
  if (path.empty() || path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return fails("XDG_RUNTIME_DIR is not set");
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  if (!ipc::socketAddress(path, address)) return fails("the socket path is too long: " + path);
  const SteadyTime deadline = deadlineIn(limit);
  display::Connection c = display::connectBefore(reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline);
  if (!c.socket) return fails(display::failureText(c, limit));
  // The display owns the socket from here, also when it cannot be made.
  wl_display* connection = ::wl_display_connect_to_fd(c.socket.release());
  if (!connection) return fails(std::strerror(errno));
  const std::string why = roundTrip(connection, deadline, limit);
  ::wl_display_disconnect(connection);
  return why.empty() ? why : fails(why);
}

}  // namespace vorlane::platform
