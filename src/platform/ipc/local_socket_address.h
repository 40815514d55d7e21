#pragma once

#include <sys/un.h>

#include <cstring>
#include <filesystem>

namespace vorlane::platform::ipc {

// The address of the Unix socket at `path`; false when the path does not fit.
inline bool socketAddress(const std::filesystem::path& path, sockaddr_un& out) {
  std::memset(&out, 0, sizeof out);
  out.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof out.sun_path) return false;
  std::memcpy(out.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace vorlane::platform::ipc
