/*
 * Tells why the X or Wayland display named by the environment cannot be reached: it connects
 * through the xcb or Wayland client library and disconnects again. Each function returns the empty
 * text on success, else the reason, prefixed with the variable and its current value. An unset or
 * empty variable is reported before any connection is tried.
 */
#include "platform/display_probe.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorlane::platform {
namespace {

const char* connectionError(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "the connection failed or was refused (no server there, or no valid authority)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "an extension it needs is missing";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "the display name could not be read";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the display has no such screen";
    default:
      return "the connection closed";
  }
}

// Prefixes `why` with the variable as set now, e.g. "DISPLAY=:1: out of memory"; an unset variable
// shows as "DISPLAY=: …".
std::string named(const char* variable, const std::string& why) {
  const char* value = std::getenv(variable);
  return std::string(variable) + "=" + (value ? value : "") + ": " + why;
}

}  // namespace

std::string whyX11DisplayFails() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "DISPLAY is not set";
  int screen = 0;
  // A null name makes xcb read DISPLAY itself; `screen` receives the screen that name selects.
  xcb_connection_t* connection = ::xcb_connect(nullptr, &screen);
  const int error = ::xcb_connection_has_error(connection);
  ::xcb_disconnect(connection);  // also a connection that failed
  return error ? named("DISPLAY", connectionError(error)) : std::string();
}

std::string whyWaylandDisplayFails() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) return "WAYLAND_DISPLAY is not set";
  wl_display* connection = ::wl_display_connect(nullptr);
  if (!connection) return named("WAYLAND_DISPLAY", errno ? std::strerror(errno) : "the connection failed");
  ::wl_display_disconnect(connection);
  return {};
}

}  // namespace vorlane::platform
