#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform::files {

namespace fs = std::filesystem;

// The outcome of a file operation: ok, or the error's description.
struct Status {
  bool ok = true;
  std::string error;
  // A write given a group it could not set: the written file's group bits were cleared.
  bool groupBitsCleared = false;
  // A failure because an item is already where a write or move would not replace it.
  bool alreadyExists = false;
  static Status success() { return {}; }
  static Status failure(std::string e) { return {false, std::move(e)}; }
  explicit operator bool() const { return ok; }
};

enum class ReadOutcome { Ok, NotFound, Unreadable };

// Why a file that is there was refused for its kind or for who else may reach it,
// before any byte of it was read. Files that hold secrets, or decide what this
// program trusts, are refused when they are not plainly the user's own.
enum class Refusal {
  none,
  symbolicLink,      // the path names a link, and links are not followed
  notRegular,        // a folder, a FIFO, a device
  otherOwner,        // it belongs to another user
  readableByOthers,  // the group or everybody may read it
  writableByOthers,  // the group or everybody may change it
};

// The permission bits (mode & 0777) and group of a file.
struct Permissions {
  std::uint32_t mode = 0;
  std::uint32_t group = 0;
  bool operator==(const Permissions&) const = default;
};
// A group's name, or its number when the group database has no name for it.
std::string groupName(std::uint32_t group);

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::Ok;
  std::string bytes;  // the whole file when Ok
  std::string error;  // why not, otherwise
  Refusal refusal = Refusal::none;  // set when Unreadable for one of those reasons
  std::optional<Permissions> permissions;  // when Ok: of the file as opened
  bool ok() const { return outcome == ReadOutcome::Ok; }
};

// Owns an open file descriptor and closes it when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A regular file open for reading, or why not.
struct OpenedFile {
  ReadOutcome outcome = ReadOutcome::Ok;
  Descriptor descriptor;   // when Ok: reads block as usual
  std::uintmax_t size = 0;  // when Ok: the size at the open
  std::string error;       // why not, otherwise
  Refusal refusal = Refusal::none;
  std::optional<Permissions> permissions;  // when Ok: of the open file
  bool ok() const { return outcome == ReadOutcome::Ok; }
};

// What a whole-file read takes unless its caller says otherwise.
inline constexpr std::size_t kDefaultMaxReadBytes = 16u << 20;

// What a file must be for a read to take it. The default takes any regular file of
// up to kDefaultMaxReadBytes, through symbolic links.
struct ReadOptions {
  std::size_t maxBytes = kDefaultMaxReadBytes;
  bool followLinks = true;           // false: a link at `path` itself is refused
  bool ownerOnly = false;            // the user's own, and nobody else may read it
  bool notWritableByOthers = false;  // nobody but its owner may change it
};

// Opens the regular file at `path` for reading without ever waiting on the open: a
// FIFO, a device or a folder is Unreadable, and a FIFO that has no writer does not
// hold the caller up. The checks of `options` other than the size are made on the
// open file, so the file cannot be swapped between the check and the read.
OpenedFile openRegularForReading(const fs::path& path, const ReadOptions& options = {});

// Reads the whole file. "Does not exist" is told apart from "exists but cannot be
// read". Only regular files that pass `options` are read: a FIFO, a device or a
// folder is Unreadable, and so is a file larger than the bound. Never blocks on a
// FIFO that has no writer.
ReadResult read(const fs::path& path, const ReadOptions& options);
ReadResult read(const fs::path& path, std::size_t maxBytes = kDefaultMaxReadBytes);
// The size of the regular file at `path` (links followed); none for anything else.
std::optional<std::uintmax_t> regularFileSize(const fs::path& path);

// Writes to a temporary file beside `path` and renames it over `path`, then syncs the
// file and its folder, so that neither a crash nor a power loss leaves a partial or
// empty file. When `path` is a symbolic link, the file it leads to is replaced and the
// link stays. With `ownerOnly` the file is created with mode 0600 before any byte is
// written. Temporaries that an earlier, interrupted write of the same file left behind
// are removed first (not by a write with `noReplace`).
Status writeAtomically(const fs::path& path, std::string_view bytes, bool ownerOnly = false);
struct WriteOptions {
  bool ownerOnly = false;
  // A symbolic link at `path` itself is replaced by the written file rather than
  // written through (for a file that is read only when it is no link); links in the
  // folders above are still followed.
  bool replaceLink = false;
  // Never replaces anything: the write fails, saying "already exists" (alreadyExists
  // set), when an item is at `path` by the time the new file would take its place.
  // Where the file system cannot rename without replacing (NFS), the new file is
  // hard-linked into place (done when `path` then holds exactly the bytes, whatever the
  // link call answered); where it has no hard links either, the file is created at
  // `path` itself and filled there, and removed again when that fails (the temporary
  // goes only once it is filled). Temporaries that earlier writes of `path` left are
  // kept: one may hold the only bytes of a file that never took its place.
  bool noReplace = false;
  // The new file gets these bits and this group before its first byte is written (the
  // temporary, and the file filled in place), so a file a crash left part-written has
  // them already; when the group cannot be set, its group bits are cleared,
  // so the file is never open to a group it was not meant for (the status says so).
  // Without it the file is 0644 less the umask. Not for owner-only files, which stay
  // 0600 whatever this says.
  std::optional<Permissions> permissions;
};
Status writeAtomically(const fs::path& path, std::string_view bytes, const WriteOptions& options);
// Copies the regular file at `from` whole, at any size and without holding it in
// memory, into a temporary beside `to` that is then renamed over `to`, as
// writeAtomically writes: `to` is the earlier file or the whole copy, never part of one.
Status copyFileAtomically(const fs::path& from, const fs::path& to);
// The name of the file that a temporary of an atomic write is for ("." + the file's
// name + ".tmp-" + up to 16 hexadecimal digits), or none when `name` is no temporary.
std::optional<std::string> temporaryTarget(std::string_view name);
// Removes what interrupted atomic writes of `path` left beside it (only our own
// temporaries of that file, and only those no live writer holds). Run on every atomic
// write; loaders run it too.
void removeStaleTemporaries(const fs::path& path);

// A temporary that an interrupted atomic write left beside the file it was for, which
// no live writer holds. It stays locked while this is held, so that no other cleaner
// takes it meanwhile.
struct LeftTemporary {
  fs::path path;    // the temporary
  fs::path target;  // the file it was written for, in the same folder
  Descriptor held;  // the temporary, open and locked
};
// The temporaries in `folder` left by interrupted atomic writes of files whose names
// `isTarget` accepts.
std::vector<LeftTemporary> leftTemporaries(const fs::path& folder,
                                           const std::function<bool(std::string_view)>& isTarget);
// Removes a left temporary.
void discard(const LeftTemporary& left);
// Renames a left temporary to `to`, replacing a file there only with `replace`, and
// syncs the folder.
Status rename(const LeftTemporary& left, const fs::path& to, bool replace);
Status createDirectories(const fs::path& path);
// Moves `from` to `to`; fails when `to` exists (the status's alreadyExists says so).
// Where it cannot be renamed (another file system, or one that cannot rename without
// replacing), a file is copied with its bits and group through a temporary beside `to`
// that is put in place without replacing anything (as writeAtomically with `noReplace`),
// then removed; a folder is copied whole, then removed.
Status moveItem(const fs::path& from, const fs::path& to);
Status copyItem(const fs::path& from, const fs::path& to);
Status removeItem(const fs::path& path);  // files and whole folders
Status setOwnerOnly(const fs::path& path);

bool exists(const fs::path& path);
bool isDirectory(const fs::path& path);

struct Entry {
  std::string name;
  bool isDirectory = false;
  double modified = 0;  // Unix time, seconds
  std::uintmax_t size = 0;
};
// The folder's entries (any order), or none when it cannot be listed.
std::optional<std::vector<Entry>> list(const fs::path& folder);

// Moves an item to the user's Trash (freedesktop layout: files/ and info/*.trashinfo
// under $XDG_DATA_HOME/Trash); fails, saying why, without a data folder. Returns
// where it went.
std::optional<fs::path> moveToTrash(const fs::path& path, std::string* error = nullptr);

// The user's home folder: $HOME when it is an absolute path, else the user database's
// home when that is one, and only while that folder exists. None otherwise: a relative
// or empty home names no fixed place, and what is made there would land in the working
// folder; a home that does not exist (a service account's "/nonexistent") is never
// made, so nothing derived from it is either.
std::optional<fs::path> homeDirectory();
// Why there is no home folder, for a log line ("HOME is not an absolute path, and
// the user database has no entry for uid 1234", "the home /nonexistent does not
// exist"); empty when there is one.
std::string whyNoHomeDirectory();
// $XDG_DATA_HOME when absolute, else ~/.local/share; none with neither.
std::optional<fs::path> applicationDataDirectory();
// $XDG_CACHE_HOME when absolute, else ~/.cache; none with neither.
std::optional<fs::path> cacheDirectory();

}  // namespace vorlane::platform::files
