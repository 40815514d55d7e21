#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::platform {

// Linux keeps at most this many bytes of a thread's name (and so of a process's
// short name, its main thread's).
inline constexpr std::size_t kThreadNameMax = 15;

// Names the calling thread as the system's tools show it (top -H, gdb,
// /proc/<pid>/task/<tid>/comm). A longer name is cut to kThreadNameMax bytes
// (never inside a character), not refused.
void nameThisThread(const char* name);
// The calling thread's name.
std::string thisThreadName();
// The name of a queue's thread, from the queue's label: "vl-" and the label's last
// dot-separated part ("com.quessa.agent.supervisor" names "vl-supervisor").
std::string threadNameForLabel(std::string_view label);

}  // namespace vorlane::platform
