#pragma once

#include <string>

namespace vorlane::platform {

// Whether a display server takes a client, tried the way a toolkit's platform
// plug-in connects to it: a real connection, its authority included (that a socket
// file is there says nothing about either). Each gives the empty text when the
// display opened (and closes it again), or why it did not.
std::string whyX11DisplayFails();      // $DISPLAY, with $XAUTHORITY as the X library reads them
std::string whyWaylandDisplayFails();  // $WAYLAND_DISPLAY, in $XDG_RUNTIME_DIR when not absolute

}  // namespace vorlane::platform
