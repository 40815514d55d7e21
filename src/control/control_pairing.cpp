#include "control/control_pairing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "control/http_text.h"
#include "model/config.h"
#include "platform/log.h"
#include "platform/files.h"

namespace vorlane {
namespace {

// Why a token file that is there is not trusted, or none when it may be read.
const char* untrustedBecause(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "is not a plain file";
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) return "can be read by other users";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "can be changed by other users";
  return nullptr;
}

// The user is told once why the companion is not paired although a token file is there.
void logIgnored(const std::filesystem::path& path, const char* why) {
  Log::engine().error("control token ignored: %{public}s %{public}s", path.string(), why);
}

// The token file's bytes, or none when it is missing, unreadable, a symbolic link,
// not a plain file, not the user's own, or readable or writable by anybody else:
// such a file could hold a token somebody else planted or has seen.
std::optional<std::string> readPrivateFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) logIgnored(path, "is a symbolic link");
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (const char* why = untrustedBecause(st)) {
    logIgnored(path, why);
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > 64 * 1024) {  // far beyond any token; not ours
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

ControlPairing::ControlPairing(std::filesystem::path file) : file_(std::move(file)) {
  const auto bytes = readPrivateFile(file_);
  if (!bytes || !control_text::isValidUtf8(*bytes)) return;
  const std::string_view trimmed = control_text::trimWhitespace(*bytes);
  if (isWellFormed(trimmed)) token_ = std::string(trimmed);
}

std::filesystem::path ControlPairing::defaultFile() {
  return Config::supportDirectory() / kFileName;
}

void ControlPairing::save(const std::string& token) {
  if (!isWellFormed(token)) throw PairingError(PairingError::Kind::malformed);
  namespace files = platform::files;
  if (auto s = files::createDirectories(file_.parent_path()); !s) throw SaveError(s.error);
  if (auto s = files::writeAtomically(file_, token, /*ownerOnly=*/true); !s) throw SaveError(s.error);
  if (auto s = files::setOwnerOnly(file_); !s) throw SaveError(s.error);
  std::lock_guard g(lock_);
  token_ = token;
}

std::optional<std::string> ControlPairing::token() const {
  std::lock_guard g(lock_);
  return token_;
}

bool ControlPairing::isWellFormed(std::string_view token) {
  if (token.size() < 32 || token.size() > 128) return false;
  for (char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> ControlPairing::bearerToken(const std::map<std::string, std::string>& headers) {
  const auto it = headers.find("authorization");
  if (it == headers.end()) return std::nullopt;
  std::string_view value = it->second;
  const auto schemeStart = value.find_first_not_of(' ');
  if (schemeStart == std::string_view::npos) return std::nullopt;
  value.remove_prefix(schemeStart);
  const auto space = value.find(' ');
  if (space == std::string_view::npos || space + 1 >= value.size()) return std::nullopt;
  const std::string_view scheme = value.substr(0, space);
  const std::string_view rest = value.substr(space + 1);
  if (control_text::lowercased(scheme) != "bearer") return std::nullopt;
  return std::string(control_text::trimSpacesAndTabs(rest));
}

bool ControlPairing::matches(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace vorlane
