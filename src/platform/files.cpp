#include "platform/files.h"

#include "platform/file_system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

FileSystemCalls systemFileSystemCalls() {
  return {.renameat2 = ::renameat2, .link = ::link, .fchown = ::fchown, .write = ::write};
}

FileSystemCalls& fileSystemCalls() {
  static FileSystemCalls calls = systemFileSystemCalls();
  return calls;
}

namespace {

std::string errnoText(const fs::path& path, int err) { return path.string() + ": " + std::strerror(err); }

Status writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = fileSystemCalls().write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::failure(std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return Status::success();
}

// Temporaries are named "." + the file's name + ".tmp-" + up to 16 hexadecimal digits.
constexpr const char* kTemporaryMark = ".tmp-";

std::string uniqueSuffix() {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  std::ostringstream s;
  s << std::hex << rng();
  return s.str();
}

bool isSuffix(std::string_view s) {
  return !s.empty() && s.size() <= 16 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path temporaryOf(const fs::path& target, const std::string& suffix) {
  return target.parent_path() / ("." + target.filename().string() + kTemporaryMark + suffix);
}

// Whether `path` still names the file open as `fd`.
bool sameFile(int fd, const fs::path& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// The file a chain of symbolic links at `path` leads to (`path` itself when it is no
// link), so that a write replaces that file and the links stay links.
std::optional<fs::path> followLinks(const fs::path& path, std::string* error) {
  fs::path at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) {
      if (error) *error = at.string() + ": " + ec.message();
      return std::nullopt;
    }
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  if (error) *error = errnoText(path, ELOOP);
  return std::nullopt;
}

// Makes a rename in `folder` survive a power loss. Some file systems cannot sync a
// folder; the file itself is already synced then, which is the best they offer.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int Descriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

// The first rule of `options` that the open file at `path` breaks, with its reason.
std::optional<std::pair<Refusal, std::string>> refusalOf(const struct stat& st, const ReadOptions& options) {
  if (S_ISDIR(st.st_mode)) return std::pair(Refusal::notRegular, "is a folder");
  if (!S_ISREG(st.st_mode)) return std::pair(Refusal::notRegular, "is not a regular file");
  if (options.ownerOnly && st.st_uid != ::geteuid()) return std::pair(Refusal::otherOwner, "belongs to another user");
  if (options.ownerOnly && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
    return std::pair(Refusal::readableByOthers, "can be read by other users");
  if (options.notWritableByOthers && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::pair(Refusal::writableByOthers, "can be changed by other users");
  return std::nullopt;
}

std::string tooLarge(const fs::path& path, std::size_t maxBytes) {
  return path.string() + ": larger than " + std::to_string(maxBytes) + " bytes";
}

}  // namespace

OpenedFile openRegularForReading(const fs::path& path, const ReadOptions& options) {
  OpenedFile opened;
  auto fail = [&](ReadOutcome outcome, std::string error, Refusal refusal = Refusal::none) {
    opened.outcome = outcome;
    opened.error = std::move(error);
    opened.refusal = refusal;
    opened.descriptor = Descriptor();
    return std::move(opened);
  };
  // O_NONBLOCK: opening a FIFO that has no writer would otherwise wait for one.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!options.followLinks) flags |= O_NOFOLLOW;
  opened.descriptor = Descriptor(::open(path.c_str(), flags));
  if (!opened.descriptor) {
    const int err = errno;
    if (err == ELOOP && !options.followLinks)
      return fail(ReadOutcome::Unreadable, path.string() + ": is a symbolic link", Refusal::symbolicLink);
    return fail((err == ENOENT || err == ENOTDIR) ? ReadOutcome::NotFound : ReadOutcome::Unreadable,
                errnoText(path, err));
  }
  const int fd = opened.descriptor.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(ReadOutcome::Unreadable, errnoText(path, errno));
  if (const auto refused = refusalOf(st, options))
    return fail(ReadOutcome::Unreadable, path.string() + ": " + refused->second, refused->first);
  if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  opened.size = static_cast<std::uintmax_t>(st.st_size);
  opened.permissions = Permissions{static_cast<std::uint32_t>(st.st_mode & 0777), static_cast<std::uint32_t>(st.st_gid)};
  return opened;
}

std::string groupName(std::uint32_t group) {
  std::vector<char> buffer(4096);
  for (;;) {
    struct group entry {};
    struct group* found = nullptr;
    const int err = ::getgrgid_r(static_cast<gid_t>(group), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == 0 && found && found->gr_name && *found->gr_name) return found->gr_name;
    return std::to_string(group);
  }
}

ReadResult read(const fs::path& path, std::size_t maxBytes) { return read(path, ReadOptions{.maxBytes = maxBytes}); }

ReadResult read(const fs::path& path, const ReadOptions& options) {
  ReadResult r;
  auto fail = [&](ReadOutcome outcome, std::string error, Refusal refusal = Refusal::none) {
    r.outcome = outcome;
    r.error = std::move(error);
    r.refusal = refusal;
    r.bytes.clear();
    r.permissions.reset();
    return r;
  };
  const OpenedFile opened = openRegularForReading(path, options);
  if (!opened.ok()) return fail(opened.outcome, opened.error, opened.refusal);
  const int fd = opened.descriptor.get();
  if (opened.size > options.maxBytes) return fail(ReadOutcome::Unreadable, tooLarge(path, options.maxBytes));
  r.permissions = opened.permissions;
  r.bytes.reserve(static_cast<size_t>(opened.size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ReadOutcome::Unreadable, errnoText(path, errno));
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<size_t>(n));
    // A file that grows while it is read is held to the same bound.
    if (r.bytes.size() > options.maxBytes) return fail(ReadOutcome::Unreadable, tooLarge(path, options.maxBytes));
  }
  return r;
}

std::optional<std::uintmax_t> regularFileSize(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uintmax_t>(st.st_size);
}

Status writeAtomically(const fs::path& path, std::string_view bytes, bool ownerOnly) {
  return writeAtomically(path, bytes, WriteOptions{.ownerOnly = ownerOnly});
}

namespace {

// Whether `err` says that this file system cannot do what was asked, rather than that
// it failed: NFS answers EINVAL to RENAME_NOREPLACE, and some know no such call.
bool unsupportedHere(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP; }

Status alreadyExists(const fs::path& path) {
  Status s = Status::failure(path.string() + ": already exists");
  s.alreadyExists = true;
  return s;
}

// A new file is private until it is filled and given its own permissions.
mode_t creationMode(const WriteOptions& options) { return options.ownerOnly || options.permissions ? 0600 : 0644; }

// Gives the new file open as `fd` the bits and group that `options` ask for. Without
// the group, the group bits go (and the status says so). Where the bits cannot be set,
// the file may stay as it is only when that is no looser than asked.
Status applyPermissions(int fd, const fs::path& path, const WriteOptions& options) {
  if (options.ownerOnly || !options.permissions) return Status::success();
  mode_t mode = options.permissions->mode & 0777;
  const auto group = static_cast<gid_t>(options.permissions->group);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::failure(errnoText(path, errno));
  Status s = Status::success();
  if (st.st_gid != group && fileSystemCalls().fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    s.groupBitsCleared = (mode & S_IRWXG) != 0;
    mode &= ~S_IRWXG;
  }
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    if (::fstat(fd, &st) != 0 || (st.st_mode & 0777 & ~mode) != 0) return Status::failure(errnoText(path, err));
  }
  return s;
}

// What a write puts in its new file: `bytes`, or, with a `source`, the whole of that
// open file, read from its start (at any size, never all in memory).
struct Content {
  std::string_view bytes;
  int source = -1;
  fs::path sourcePath;
};

// Copies the rest of what `from` holds to `to`, however long it is.
Status copyAll(int from, int to, const fs::path& source) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::failure(errnoText(source, errno));
    }
    if (n == 0) return Status::success();
    if (Status s = writeAll(to, std::string_view(buffer, static_cast<size_t>(n))); !s) return s;
  }
}

Status writeContent(int fd, const Content& content) {
  if (content.source < 0) return writeAll(fd, content.bytes);
  if (::lseek(content.source, 0, SEEK_SET) < 0) return Status::failure(errnoText(content.sourcePath, errno));
  return copyAll(content.source, fd, content.sourcePath);
}

// Fills the new file open as `fd` and syncs it. It gets its permissions before its
// first byte: a crash part of the way leaves a file that already has the bits and
// group it was meant to have, which is what a load that finishes it then keeps.
Status fill(int fd, const fs::path& path, const Content& content, const WriteOptions& options) {
  if (options.ownerOnly) ::fchmod(fd, 0600);  // whatever the umask
  Status s = applyPermissions(fd, path, options);
  const bool groupBitsCleared = s.groupBitsCleared;
  if (s) s = writeContent(fd, content);
  if (s && ::fsync(fd) != 0) s = Status::failure(std::strerror(errno));
  if (s) s.groupBitsCleared = groupBitsCleared;
  return s;
}

// Whether the regular file `target` (not through a link) holds what the open file
// `source` holds, compared piece by piece.
bool holdsWhatSourceHolds(const fs::path& target, int source) {
  const OpenedFile there = openRegularForReading(target, ReadOptions{.followLinks = false});
  if (!there.ok()) return false;
  char a[65536], b[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(source, a, sizeof a, at);
    if (n < 0) return false;
    ssize_t m = 0;
    while (m < n) {
      const ssize_t got = ::pread(there.descriptor.get(), b + m, static_cast<size_t>(n - m), at + m);
      if (got <= 0) return false;
      m += got;
    }
    if (n == 0) return ::pread(there.descriptor.get(), b, 1, at) == 0;
    if (std::memcmp(a, b, static_cast<size_t>(n)) != 0) return false;
    at += n;
  }
}

// Whether `target` is the file being placed, open as `fd`: the same file, or a regular
// file (not through a link) that holds exactly its content. A file system may misreport
// what a call did, and one that maps paths gives each name of a file its own inode, so
// the inode may confirm but the bytes decide.
bool holdsExactly(const fs::path& target, int fd, const Content& content) {
  if (sameFile(fd, target)) return true;
  if (content.source >= 0) return holdsWhatSourceHolds(target, content.source);
  const ReadResult there = read(target, ReadOptions{.maxBytes = content.bytes.size(), .followLinks = false});
  return there.ok() && there.bytes == content.bytes;
}

// Creates and fills `target` itself, for a file system without hard links. Only the
// file made here is removed when it cannot be filled.
Status createInPlace(const fs::path& target, const Content& content, const WriteOptions& options) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creationMode(options));
  if (fd < 0) return errno == EEXIST ? alreadyExists(target) : Status::failure(errnoText(target, errno));
  const Descriptor guard(fd);
  Status s = fill(fd, target, content, options);
  if (!s && sameFile(fd, target)) ::unlink(target.c_str());
  return s;
}

// Renames `temp` over `target`, replacing what is there.
Status renameOver(const fs::path& temp, const fs::path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) return Status::failure(errnoText(target, errno));
  return Status::success();
}

// Puts the filled temporary `temp`, open as `fd`, at `target` unless an item is there.
// The temporary is gone when this succeeds.
Status placeWithoutReplacing(int fd, const fs::path& temp, const fs::path& target, const Content& content,
                             const WriteOptions& options) {
  const FileSystemCalls& calls = fileSystemCalls();
  if (calls.renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return Status::success();
  if (errno == EEXIST) return alreadyExists(target);
  if (!unsupportedHere(errno)) return Status::failure(errnoText(target, errno));
  // A hard link never replaces anything either. NFS may answer EEXIST for a link it
  // made (a retried request), and FUSE may show the temporary's link count stale, so
  // what the target holds has the last word.
  const int linked = calls.link(temp.c_str(), target.c_str());
  const int err = errno;
  if (linked == 0 || holdsExactly(target, fd, content)) {
    ::unlink(temp.c_str());
    return Status::success();
  }
  if (err == EEXIST) return alreadyExists(target);
  if (err != EPERM && !unsupportedHere(err)) return Status::failure(errnoText(target, err));
  // No hard links on this file system.
  Status s = createInPlace(target, content, options);
  if (s) ::unlink(temp.c_str());
  return s;
}

// A temporary file of a write, created and locked beside its target.
struct Temporary {
  Descriptor descriptor;
  fs::path path;
};

// Creates a temporary beside `target` with `mode`, or says why not in `failure`.
Temporary lockedTemporary(const fs::path& target, const fs::path& named, mode_t mode, Status& failure) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = temporaryOf(target, uniqueSuffix());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      failure = Status::failure(errnoText(temp, errno));
      return {};
    }
    Descriptor guard(fd);
    // The lock marks the temporary as ours until it is renamed (it goes when this
    // process does). A cleaner that got in between the creation and the lock has
    // removed the file or is about to: start again under another name.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !sameFile(fd, temp)) continue;
    return {std::move(guard), std::move(temp)};
  }
  failure = Status::failure(named.string() + ": no free temporary name");
  return {};
}

// Writes `content` to `path` through a temporary locked beside it, as writeAtomically
// says. The temporary goes when the write fails; the folder is synced when it succeeds.
Status writeContentAtomically(const fs::path& path, const Content& content, const WriteOptions& options) {
  std::string linkError;
  const bool throughLinks = !options.replaceLink && !options.noReplace;
  const std::optional<fs::path> target = throughLinks ? followLinks(path, &linkError) : std::optional(path);
  if (!target) return Status::failure(linkError);
  // A write that replaces nothing leaves the temporaries of earlier writes of its file
  // alone: one may hold the only bytes of a file that was never put in place.
  if (!options.noReplace) removeStaleTemporaries(*target);
  Status s;
  const Temporary temp = lockedTemporary(*target, path, creationMode(options), s);
  if (!temp.descriptor) return s;
  const int fd = temp.descriptor.get();
  s = fill(fd, temp.path, content, options);
  if (s) {
    const bool groupBitsCleared = s.groupBitsCleared;
    s = options.noReplace ? placeWithoutReplacing(fd, temp.path, *target, content, options)
                          : renameOver(temp.path, *target);
    if (s) s.groupBitsCleared = s.groupBitsCleared || groupBitsCleared;
  }
  if (!s) {
    ::unlink(temp.path.c_str());
    return s;
  }
  syncFolder(target->parent_path());
  return s;
}

// Copies the regular file at `from`, open as `source`, to a new file at `to` with its
// bits and group, through a temporary, replacing nothing.
Status copyWithoutReplacing(const fs::path& from, const OpenedFile& source, const fs::path& to) {
  const WriteOptions options{.noReplace = true, .permissions = source.permissions};
  return writeContentAtomically(to, Content{.source = source.descriptor.get(), .sourcePath = from}, options);
}

}  // namespace

Status writeAtomically(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  return writeContentAtomically(path, Content{.bytes = bytes}, options);
}

Status copyFileAtomically(const fs::path& from, const fs::path& to) {
  const OpenedFile source = openRegularForReading(from);
  if (!source.ok()) return Status::failure(source.error);
  return writeContentAtomically(to, Content{.source = source.descriptor.get(), .sourcePath = from}, {});
}

std::optional<std::string> temporaryTarget(std::string_view name) {
  // "." + the target's name + ".tmp-" + a suffix.
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2 ||
      !isSuffix(name.substr(mark + std::strlen(kTemporaryMark))))
    return std::nullopt;
  return std::string(name.substr(1, mark - 1));
}

std::vector<LeftTemporary> leftTemporaries(const fs::path& folder,
                                           const std::function<bool(std::string_view)>& isTarget) {
  std::vector<LeftTemporary> left;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return left;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::optional<std::string> target = temporaryTarget(it->path().filename().string());
    if (!target || !isTarget(*target)) continue;
    const fs::path candidate = it->path();
    Descriptor held(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!held) continue;
    struct stat st {};
    if (::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A writer that is still alive holds its temporary locked.
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0 || !sameFile(held.get(), candidate)) continue;
    left.push_back(LeftTemporary{candidate, candidate.parent_path() / *target, std::move(held)});
  }
  return left;
}

void discard(const LeftTemporary& left) {
  if (sameFile(left.held.get(), left.path)) ::unlink(left.path.c_str());
}

Status rename(const LeftTemporary& left, const fs::path& to, bool replace) {
  if (!sameFile(left.held.get(), left.path)) return Status::failure(errnoText(left.path, ENOENT));
  const Status s = replace ? renameOver(left.path, to) : moveItem(left.path, to);
  if (s) syncFolder(to.parent_path());
  return s;
}

void removeStaleTemporaries(const fs::path& path) {
  const std::optional<fs::path> target = followLinks(path, nullptr);
  if (!target) return;
  const std::string name = target->filename().string();
  const auto isTarget = [&name](std::string_view t) { return t == name; };
  for (const LeftTemporary& left : leftTemporaries(target->parent_path(), isTarget)) discard(left);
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
  if (fileSystemCalls().renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Status::success();
  if (errno == EEXIST) return alreadyExists(to);
  if (errno != EXDEV && !unsupportedHere(errno)) return Status::failure(errnoText(from, errno));
  // Another file system, or one that cannot rename without replacing: copy, then
  // remove the original. A file is copied through a temporary beside `to`, as a
  // no-replace write is: until `to` is whole, a whole temporary of it stands beside it,
  // so a crash never leaves `to` cut short where nothing says so.
  if (files::exists(to)) return alreadyExists(to);
  struct stat st {};
  if (::lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const OpenedFile source = openRegularForReading(from, ReadOptions{.followLinks = false});
    if (!source.ok()) return Status::failure(source.error);
    if (Status s = copyWithoutReplacing(from, source, to); !s) return s;
  } else if (Status s = copyItem(from, to); !s) {
    return s;
  }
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
  const auto data = applicationDataDirectory();
  if (!data) return fail(path.string() + ": there is no Trash: " + whyNoHomeDirectory());
  const fs::path trash = *data / "Trash";
  if (auto s = createDirectories(trash / "files"); !s) return fail(s.error);
  if (auto s = createDirectories(trash / "info"); !s) return fail(s.error);

  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  const std::string stem = path.filename().string();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
    const fs::path target = trash / "files" / name;
    // A name is free only while neither of its files is there: an item in files/
    // without its info file (left by a crash or another program) keeps its name.
    if (files::exists(target)) continue;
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
    if (s) s = moveItem(path, target);
    if (!s) {
      ::unlink(info.c_str());
      if (s.alreadyExists) continue;  // an item came to files/ under the name meanwhile
      return fail(s.error);
    }
    return target;
  }
  return fail(path.string() + ": no free name in the Trash");
}

namespace {

// The home folder the user database gives, when it is an absolute path.
std::optional<fs::path> databaseHome() {
  const passwd* pw = ::getpwuid(::getuid());
  if (pw && pw->pw_dir && fs::path(pw->pw_dir).is_absolute()) return fs::path(pw->pw_dir);
  return std::nullopt;
}

// The home folder, or why there is none. The home named is $HOME when it is absolute,
// else the user database's; it counts only when it is there as a folder, so that
// nothing is ever made at a home that does not exist (a service account's
// "/nonexistent", a HOME naming a folder since removed) where the user could make it.
struct HomeLookup {
  std::optional<fs::path> home;
  std::string why;  // empty when there is a home
};

HomeLookup lookUpHome() {
  const char* variable = std::getenv("HOME");
  std::optional<fs::path> named;
  if (variable && fs::path(variable).is_absolute())
    named = fs::path(variable);
  else
    named = databaseHome();
  if (!named) {
    std::string why = !variable ? "HOME is not set" : *variable ? "HOME is not an absolute path" : "HOME is empty";
    const unsigned uid = ::getuid();
    return {std::nullopt, why + (::getpwuid(uid) ? ", and the user database gives uid " + std::to_string(uid) +
                                                       " no absolute home"
                                                 : ", and the user database has no entry for uid " +
                                                       std::to_string(uid))};
  }
  struct stat st {};
  if (::stat(named->c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return {std::nullopt, "the home " + named->string() + " does not exist"};
    return {std::nullopt, "the home " + named->string() + " cannot be reached: " + std::strerror(err)};
  }
  if (!S_ISDIR(st.st_mode)) return {std::nullopt, "the home " + named->string() + " is not a folder"};
  return {named, {}};
}

}  // namespace

std::optional<fs::path> homeDirectory() { return lookUpHome().home; }

std::string whyNoHomeDirectory() { return lookUpHome().why; }

namespace {

// $`variable` when it is an absolute path (the desktop conventions ignore a relative
// one), else `underHome` in the home folder; none without either.
std::optional<fs::path> desktopFolder(const char* variable, const fs::path& underHome) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
  if (const auto home = homeDirectory()) return *home / underHome;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> applicationDataDirectory() {
  return desktopFolder("XDG_DATA_HOME", fs::path(".local") / "share");
}

std::optional<fs::path> cacheDirectory() { return desktopFolder("XDG_CACHE_HOME", ".cache"); }

}  // namespace vorlane::platform::files
