#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

namespace vorlane::platform::files {
namespace {

std::string errnoText(const fs::path& path, int err) { return path.string() + ": " + std::strerror(err); }

Status writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::failure(std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return Status::success();
}

std::string uniqueSuffix() {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  std::ostringstream s;
  s << std::hex << rng();
  return s.str();
}

std::string percentEncode(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

ReadResult read(const fs::path& path) {
  ReadResult r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.outcome = (errno == ENOENT || errno == ENOTDIR) ? ReadOutcome::NotFound : ReadOutcome::Unreadable;
    r.error = errnoText(path, errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    r.outcome = ReadOutcome::Unreadable;
    r.error = path.string() + ": is a folder";
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.outcome = ReadOutcome::Unreadable;
      r.error = errnoText(path, errno);
      r.bytes.clear();
      break;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return r;
}

Status writeAtomically(const fs::path& path, std::string_view bytes, bool ownerOnly) {
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + uniqueSuffix());
  const mode_t mode = ownerOnly ? 0600 : 0644;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Status::failure(errnoText(temp, errno));
  if (ownerOnly) ::fchmod(fd, 0600);  // whatever the umask
  Status s = writeAll(fd, bytes);
  if (s && ::fsync(fd) != 0) s = Status::failure(std::strerror(errno));
  if (::close(fd) != 0 && s) s = Status::failure(std::strerror(errno));
  if (s && ::rename(temp.c_str(), path.c_str()) != 0) s = Status::failure(errnoText(path, errno));
  if (!s) ::unlink(temp.c_str());
  return s;
}

Status createDirectories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Status::failure(path.string() + ": " + ec.message());
  if (!fs::is_directory(path, ec)) return Status::failure(path.string() + ": not a folder");
  return Status::success();
}

Status moveItem(const fs::path& from, const fs::path& to) {
  // renameat2(RENAME_NOREPLACE) refuses atomically to replace an existing item.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Status::success();
  if (errno == EEXIST) return Status::failure(to.string() + ": already exists");
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) return Status::failure(errnoText(from, errno));
  // Another file system: copy, then remove the original.
  if (files::exists(to)) return Status::failure(to.string() + ": already exists");
  if (auto s = copyItem(from, to); !s) return s;
  return removeItem(from);
}

Status copyItem(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) return Status::failure(from.string() + ": " + ec.message());
  return Status::success();
}

Status removeItem(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return Status::failure(path.string() + ": " + ec.message());
  return Status::success();
}

Status setOwnerOnly(const fs::path& path) {
  if (::chmod(path.c_str(), 0600) != 0) return Status::failure(errnoText(path, errno));
  return Status::success();
}

bool exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<std::vector<Entry>> list(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<Entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    Entry e;
    e.name = it->path().filename().string();
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0) {
      e.isDirectory = S_ISDIR(st.st_mode);
      e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uintmax_t>(st.st_size);
      e.modified = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<fs::path> moveToTrash(const fs::path& path, std::string* error) {
  auto fail = [&](std::string e) -> std::optional<fs::path> {
    if (error) *error = std::move(e);
    return std::nullopt;
  };
  if (!files::exists(path)) return fail(path.string() + ": does not exist");
  const fs::path trash = applicationDataDirectory() / "Trash";
  if (auto s = createDirectories(trash / "files"); !s) return fail(s.error);
  if (auto s = createDirectories(trash / "info"); !s) return fail(s.error);

  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  const std::string stem = path.filename().string();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
    const fs::path info = trash / "info" / (name + ".trashinfo");
    // Claiming the info file first reserves the name (the layout's own rule).
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(errnoText(info, errno));
    }
    char date[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string body =
        "[Trash Info]\nPath=" + percentEncode(absolute.string()) + "\nDeletionDate=" + date + "\n";
    Status s = writeAll(fd, body);
    ::close(fd);
    const fs::path target = trash / "files" / name;
    if (s) s = moveItem(path, target);
    if (!s) {
      ::unlink(info.c_str());
      return fail(s.error);
    }
    return target;
  }
  return fail(path.string() + ": no free name in the Trash");
}

fs::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path applicationDataDirectory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  return homeDirectory() / ".local" / "share";
}

}  // namespace vorlane::platform::files
