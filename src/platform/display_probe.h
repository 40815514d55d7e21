#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"

namespace vorlane::platform {

// Whether a display server takes a client, tried the way a toolkit's platform
// plug-in connects to it: a real connection and a first exchange, its authority
// included (that a socket file is there says nothing about either). Each gives the
// empty text when the display answered and opened (and closes it again, unless told
// otherwise), or why it did not. A server that takes the connection but has not answered within `limit`
// (a stopped server, a stale forward) does not open: the probe then closes its own
// socket, and nothing of it is left waiting.
inline constexpr Duration kDisplayAnswerLimit = std::chrono::seconds(3);

// The largest authority file the X probe reads.
inline constexpr std::size_t kMaxAuthorityBytes = 1u << 20;

// $DISPLAY, with the authority of $XAUTHORITY (else ~/.Xauthority) for that display,
// as the X library picks it: the X server's answer to the connection setup. When the
// display opened and `keepOpen` is given, the probe's connection is handed over there
// instead of closed: an X server with no other client resets when that client leaves,
// and a connection made during the reset fails, so the caller keeps it until the
// toolkit's own connection is up. The authority file is taken as the X library takes
// it: a missing or unreadable one, a folder, a socket or a device that ends at once
// (/dev/null) gives no authority. What would hold the X library for ever is refused,
// and the display does not open: "XAUTHORITY=<path> is a FIFO", "… is a terminal",
// "… is a device that waits for input", "… is a device that gives more than 1 MiB";
// so is a regular file larger than kMaxAuthorityBytes, "… is larger than 1 MiB" (the
// path alone when it is ~/.Xauthority), naming no display: the file is wrong for every
// display. The probe reads none of them past its bound, and never waits on one.
std::string whyX11DisplayFails(Duration limit = kDisplayAnswerLimit, files::Descriptor* keepOpen = nullptr);
// The same for the display `name` (a toolkit's "-display NAME"), named `label` in the
// texts ("-display :1: no server there").
std::string whyX11DisplayFails(const std::string& name, const std::string& label, Duration limit = kDisplayAnswerLimit,
                               files::Descriptor* keepOpen = nullptr);
// $WAYLAND_DISPLAY (wayland-0 when unset), in $XDG_RUNTIME_DIR when not absolute:
// the compositor's answer to a round trip.
std::string whyWaylandDisplayFails(Duration limit = kDisplayAnswerLimit);
// The Wayland display those texts name: "WAYLAND_DISPLAY=<name>", or "wayland-0".
std::string waylandDisplayLabel();

}  // namespace vorlane::platform
