// Loading and saving config.json, and the move out of the earlier support folder.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <functional>

#include "model/config.h"
#include "model/json_reading.h"
#include "model/legacy_config.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace vorlane {
namespace {

namespace files = platform::files;
using json::Json;

constexpr const char* kBundleIdentifier = "com.quessa.agent";
constexpr const char* kEarlierFiles[] = {"config.json", "pad-state.plist", "pad-state.previous.plist"};
// Far beyond any real configuration; anything larger is not one of ours.
constexpr std::size_t kMaxConfigBytes = 4u << 20;
// Copies kept of config.json's bytes before a save replaced them: "config.json.kept-<n>".
constexpr const char* kKeptCopyStem = "config.json.kept-";
constexpr const char* kNoFreeName = "no free name for a copy of config.json";
constexpr const char* kReadOnly = "config.json is read-only";

// The earlier form: no "chains", but routes or a pad. The current form always
// writes "chains". A file with an empty route list and no pad converts to nothing and
// is taken in the current form, so it keeps its own buffer size.
bool looksLegacy(std::string_view bytes) {
  const Json root = json::parseOrDiscarded(bytes);
  if (!root.is_object() || json::member(root, "chains")) return false;
  const Json* routes = json::member(root, "routes");
  return json::member(root, "pad") || (routes && !(routes->is_array() && routes->empty()));
}

// Where the parser stopped, counted as an editor counts: lines from 1, and columns
// from 1 in characters (a byte that is no part of a character counts as one).
ConfigFault syntaxFault(std::string_view bytes, const json::DecodeError& e) {
  ConfigFault fault;
  const std::size_t stop = std::min<std::size_t>(e.byte, bytes.size() + 1);
  const std::string_view before = bytes.substr(0, stop - 1);
  fault.line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::string_view lineBefore = before.substr(lineStart == std::string_view::npos ? 0 : lineStart + 1);
  fault.column = static_cast<int>(platform::text::lenientCodePoints(lineBefore).size()) + 1;
  // The parser's own text after its "parse error at line …, column …: ".
  const std::string what = e.what();
  const std::size_t at = what.find("column ");
  const std::size_t colon = at == std::string::npos ? std::string::npos : what.find(": ", at);
  fault.reason = colon == std::string::npos ? what : what.substr(colon + 2);
  return fault;
}

// A file error in a few words for the user: without the path it starts with, and
// lower-cased as the middle of a sentence ("/…/config.json: Permission denied" →
// "permission denied").
std::string plainReason(const std::string& error) {
  const std::size_t colon = error.rfind(": ");
  std::string reason = colon == std::string::npos ? error : error.substr(colon + 2);
  if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
      std::islower(static_cast<unsigned char>(reason[1])))
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

// The file's configuration, or why loading cannot take it: not JSON, a member that
// does not fit, or the earlier form without anything it converts into. A file in the
// earlier form that converts gives the converted configuration.
struct Taken {
  std::optional<Config> config;
  bool converted = false;
  std::optional<ConfigFault> fault;
};

Taken take(std::string_view bytes) {
  Taken taken;
  try {
    taken.config = Config::decode(bytes);
  } catch (const json::DecodeError& e) {
    taken.fault = e.byte > 0 ? syntaxFault(bytes, e) : ConfigFault{0, 0, e.key, e.what()};
  }
  // Every key of the current form is optional, so a file in the earlier form also
  // decodes, as a configuration without chains; it must be converted all the same.
  if (taken.fault || looksLegacy(bytes)) {
    LegacyConversion legacy = convertLegacy(bytes);
    if (legacy.config) {
      taken.config = std::move(legacy.config);
      taken.converted = true;
      taken.fault.reset();
    } else if (!taken.fault) {
      // The earlier form, broken: blame the member its reading stopped at.
      if (legacy.reason.empty()) {
        const Json root = json::parseOrDiscarded(bytes);
        legacy.key = json::member(root, "routes") ? "routes" : "pad";
        legacy.reason = legacy.key + ": the earlier form could not be converted";
      }
      taken.fault = ConfigFault{0, 0, legacy.key, legacy.reason};
      taken.config.reset();
    }
  }
  return taken;
}

using Failure = Config::SaveResult::Failure;

// A save's lines on why it did not write, left out when its caller logs them itself.
struct FailureLines {
  bool quiet = false;
  template <typename... Args>
  void error(std::string_view fmt, const Args&... args) const {
    if (!quiet) Log::config().error(fmt, args...);
  }
  template <typename... Args>
  void fault(std::string_view fmt, const Args&... args) const {
    if (!quiet) Log::config().fault(fmt, args...);
  }
};

// What a name says of a copy: whether it is one ("config.json.kept-<n>", digits only,
// n from 1), and its number, or 0 for a copy numbered above Config::kMaxCopyNumber
// (any count of digits), which is compared but never numbered after.
struct CopyName {
  bool isCopy = false;
  int number = 0;
};

CopyName keptCopyName(std::string_view name) {
  const std::string_view stem = kKeptCopyStem;
  if (!name.starts_with(stem)) return {};
  const std::string_view digits = name.substr(stem.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};  // no sign, no space
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error == std::errc::result_out_of_range) return {true, 0};
  if (error != std::errc() || end != digits.data() + digits.size() || n == 0) return {};
  return {true, n <= static_cast<std::uint64_t>(Config::kMaxCopyNumber) ? static_cast<int>(n) : 0};
}

// Where a new copy goes: after every copy on disk and every temporary of one, which
// may be all that is left of a copy (`highestName` the one numbered highest). Says
// which copy already holds `bytes` (compared with the files: the user may have moved a
// copy back), and with `prefixToo` also whether one begins with them; `except` is not
// compared.
struct CopiesOnDisk {
  int highest = 0;
  std::string highestName;
  std::string holder;      // the copy that holds the bytes, if any
  bool beginsWith = false;  // with `prefixToo`: a copy holds the bytes or begins with them
  bool holdsBytes() const { return !holder.empty(); }
};

CopiesOnDisk copiesOnDisk(std::string_view bytes, bool prefixToo = false, std::string_view except = {}) {
  CopiesOnDisk found;
  const auto entries = files::list(Config::supportDirectory());
  if (!entries) return found;
  for (const files::Entry& entry : *entries) {
    const std::optional<std::string> temporaryOf = files::temporaryTarget(entry.name);
    const CopyName copy = keptCopyName(temporaryOf ? *temporaryOf : entry.name);
    if (copy.number > found.highest) {
      found.highest = copy.number;
      found.highestName = entry.name;
    }
    // The name earlier versions gave their one copy is compared too.
    if (temporaryOf || (!copy.isCopy && entry.name != "config.json.unreadable") || entry.name == except) continue;
    const bool sizeFits = prefixToo ? entry.size >= bytes.size() : entry.size == bytes.size();
    if (found.holdsBytes() || entry.isDirectory || !sizeFits) continue;
    const files::ReadResult held = files::read(Config::supportDirectory() / entry.name, kMaxConfigBytes);
    if (!held.ok()) continue;
    if (held.bytes == bytes) found.holder = entry.name;
    if (prefixToo && held.bytes.starts_with(bytes)) found.beginsWith = true;
  }
  return found;
}

// A save's word on a group that config.json or its copy could not keep, said once.
struct GroupNotice {
  bool said = false;
  void follow(const files::Status& written, const std::optional<files::Permissions>& asked) {
    if (said || !written.groupBitsCleared || !asked) return;
    said = true;
    Log::config().notice("config.json's group %{public}s could not be kept: its group bits are cleared",
                         files::groupName(asked->group));
  }
};

// The last copy name tried for a new copy (empty: no number was left to try) and how
// placing the copy there went.
struct CopyAttempt {
  std::filesystem::path copy;
  files::Status status = files::Status::failure(kNoFreeName);
  // Every name tried was taken, or there was none to try.
  bool noFreeName() const { return !status && (copy.empty() || status.alreadyExists); }
};

// Tries `place` on the copy names after number `highest` in turn until it takes the copy
// or fails for another reason than that the name is taken: sixteen names at most, and
// none numbered past Config::kMaxCopyNumber.
CopyAttempt placeCopy(int highest, const std::function<files::Status(const std::filesystem::path&)>& place) {
  CopyAttempt attempt;
  for (int n = highest + 1, tries = 0; tries < 16 && n <= Config::kMaxCopyNumber; ++n, ++tries) {
    attempt.copy = Config::keptCopyPath(n);
    attempt.status = place(attempt.copy);
    if (attempt.status || !attempt.status.alreadyExists) break;
  }
  return attempt;
}

// Keeps bytes of config.json that the agent did not load or write in a copy of their
// own beside it, before a save replaces them. A copy is created under a new name and
// never replaces anything. Says why the save may not go on, or nothing when it may.
Config::SaveResult keepCopy(const files::ReadResult& file, ConfigFileRecord& record, const FailureLines& failures,
                            GroupNotice& group) {
  const std::string_view bytes = file.bytes;
  const CopiesOnDisk onDisk = copiesOnDisk(bytes);
  if (onDisk.holdsBytes()) return {};
  const bool undecodable = take(bytes).fault.has_value();
  // The run's copies the user has not deleted: deleting some makes room again.
  const std::size_t kept = Config::keptCopiesOnDisk(record.keptCopies).size();
  if (kept >= ConfigFileRecord::kMaxCopies) {
    failures.error("refusing to save over config.json: too many copies of config.json kept (%ld)",
                   static_cast<long>(kept));
    return {"too many copies of config.json kept", Failure::tooManyCopies};
  }
  // After every copy on disk and every copy this run named, so no name means two files.
  int highest = onDisk.highest;
  std::string highestName = onDisk.highestName;
  for (const std::string& name : record.keptCopies) {
    if (const int n = keptCopyName(name).number; n > highest) {
      highest = n;
      highestName = name;
    }
  }
  // As private as the file it copies.
  const files::WriteOptions options{.noReplace = true, .permissions = file.permissions};
  const CopyAttempt attempt = placeCopy(
      highest, [&](const std::filesystem::path& copy) { return files::writeAtomically(copy, bytes, options); });
  if (attempt.noFreeName()) {
    // After the last name found taken, or the highest copy when no number was left.
    const std::string why =
        std::string(kNoFreeName) + " after " + (attempt.copy.empty() ? highestName : attempt.copy.filename().string());
    failures.error("refusing to save over config.json: %{public}s", why);
    return {why, Failure::noFreeName};
  }
  if (!attempt.status) {
    failures.error(undecodable ? "refusing to save over an undecodable config: %{public}s"
                               : "refusing to save over config.json: %{public}s",
                   attempt.status.error);
    return {attempt.copy.filename().string() + " could not be written: " + plainReason(attempt.status.error),
            Failure::copyFailed};
  }
  group.follow(attempt.status, file.permissions);
  record.keptCopies.push_back(attempt.copy.filename().string());
  Log::config().notice(undecodable ? "kept the undecodable config.json as %{public}s"
                                   : "kept the earlier config.json as %{public}s",
                       attempt.copy.string());
  return {};
}

// Settles what an interrupted copy of config.json left: the temporary of
// "config.json.kept-<n>". A copy is written before config.json is, so config.json is
// whole at every point where a copy can be cut off. A temporary that is empty, or whose
// bytes config.json or a copy holds (or begins with), goes; so does its copy when that
// holds less than the temporary (nothing, or a start of it) while config.json or
// another copy holds the temporary's bytes whole. Only bytes found nowhere else are
// kept: they finish the copy (missing, empty or cut short) or become the next copy.
// Larger temporaries are settled first, so that one holding a start of another's bytes
// (a move between temporaries cut off) finds them in a copy and goes.
void finishInterruptedCopies() {
  const std::filesystem::path folder = Config::supportDirectory();
  const files::ReadOptions bounded{.maxBytes = kMaxConfigBytes, .followLinks = false};
  std::vector<files::LeftTemporary> interrupted =
      files::leftTemporaries(folder, [](std::string_view name) { return keptCopyName(name).isCopy; });
  if (interrupted.empty()) return;
  struct Left {
    files::LeftTemporary temporary;
    std::string bytes;
  };
  std::vector<Left> settling;
  for (files::LeftTemporary& left : interrupted) {
    files::ReadResult temporary = files::read(left.path, bounded);
    if (!temporary.ok()) continue;  // too large to be ours: left alone
    settling.push_back({std::move(left), std::move(temporary.bytes)});
  }
  std::stable_sort(settling.begin(), settling.end(), [](const Left& a, const Left& b) {
    return a.bytes.size() != b.bytes.size() ? a.bytes.size() > b.bytes.size() : a.temporary.path < b.temporary.path;
  });
  const files::ReadResult config = files::read(Config::filePath(), kMaxConfigBytes);
  for (const Left& left : settling) {
    const std::string_view bytes = left.bytes;
    const std::string copyName = left.temporary.target.filename().string();
    if (bytes.empty()) {
      files::discard(left.temporary);
      continue;
    }
    const files::ReadResult named = files::read(left.temporary.target, bounded);
    const bool copyHoldsLess = named.ok() && named.bytes.size() < bytes.size() && bytes.starts_with(named.bytes);
    // Another file that holds the bytes whole, else whether any file begins with them.
    const CopiesOnDisk onDisk = copiesOnDisk(bytes, true, copyName);
    const std::string holder = config.ok() && config.bytes == bytes ? "config.json" : onDisk.holder;
    const bool elsewhere = !holder.empty() || (config.ok() && config.bytes.starts_with(bytes)) ||
                           (named.ok() && named.bytes.starts_with(bytes)) || onDisk.beginsWith;
    if (elsewhere) {
      files::discard(left.temporary);
      if (!holder.empty() && copyHoldsLess && files::removeItem(left.temporary.target))
        Log::config().notice("removed the unfinished copy %{public}s: %{public}s holds what it was to hold",
                             left.temporary.target.string(), holder);
      continue;
    }
    if (named.outcome == files::ReadOutcome::NotFound || copyHoldsLess) {
      if (files::rename(left.temporary, left.temporary.target, true))
        Log::config().notice("finished an interrupted copy of config.json as %{public}s",
                             left.temporary.target.string());
      continue;
    }
    const CopyAttempt attempt = placeCopy(onDisk.highest, [&](const std::filesystem::path& copy) {
      return files::rename(left.temporary, copy, false);
    });
    if (attempt.status)
      Log::config().notice("kept the bytes of an interrupted copy of config.json as %{public}s", attempt.copy.string());
  }
}

// Writes the configuration unless that would lose what the file holds.
Config::SaveResult write(const Config& config, Config::EmptyChains empty, ConfigFileRecord& record,
                         Config::FailureLog failureLog = Config::FailureLog::logged) {
  const FailureLines failures{failureLog == Config::FailureLog::quiet};
  // Without a home there is nowhere to keep the file: said in the user's words, not
  // as the error of a path that stands for nowhere.
  if (std::string why = Config::whyNoSupportDirectory(); !why.empty()) {
    failures.error("config save failed: %{public}s", why);
    return {std::move(why), Failure::noFolder};
  }
  const std::filesystem::path path = Config::filePath();
  const files::ReadResult existing = files::read(path, kMaxConfigBytes);
  // A file that is there but cannot be read may hold the user's chains: never
  // replace what we could not look at.
  if (existing.outcome == files::ReadOutcome::Unreadable) {
    failures.error("refusing to save over an unreadable config: %{public}s", existing.error);
    return {"it could not be read: " + plainReason(existing.error), Failure::unreadable};
  }
  // A file its owner may not write was locked on purpose (a show before the doors
  // open): replacing it, as the folder allows, would undo that.
  if (existing.ok() && existing.permissions && (existing.permissions->mode & 0200) == 0) {
    failures.error("refusing to save over config.json: %{public}s", std::string(kReadOnly));
    return {kReadOnly, Failure::readOnly};
  }
  if (config.chains.empty() && empty == Config::EmptyChains::refuse && existing.ok()) {
    const Json old = json::parseOrDiscarded(existing.bytes);
    if (old.is_object()) {
      auto it = old.find("chains");
      if (it != old.end() && it->is_array() && !it->empty() &&
          std::all_of(it->begin(), it->end(), [](const Json& c) { return c.is_object(); })) {
        failures.fault("refusing to save an empty config over %ld existing chain(s)",
                       static_cast<long>(it->size()));
        return {"it holds " + std::to_string(it->size()) + " chain(s) and the running configuration none",
                Failure::wouldEmpty};
      }
    }
  }
  const std::string encoded = config.encode();
  GroupNotice group;
  if (existing.ok() && !record.knows(existing.bytes) && existing.bytes != encoded)
    if (Config::SaveResult kept = keepCopy(existing, record, failures, group); !kept) return kept;
  auto s = files::createDirectories(Config::supportDirectory());
  // The file replaced keeps its bits and group: one made private stays private.
  if (s) s = files::writeAtomically(path, encoded, files::WriteOptions{.permissions = existing.permissions});
  if (!s) {
    failures.error("config save failed: %{public}s", s.error);
    return {plainReason(s.error), Failure::writeFailed};
  }
  group.follow(s, existing.permissions);
  record.remember(encoded);
  return {};
}

// A file written while the device was a global setting: its chains have no
// device of their own and take the top-level one.
// Says why the moved configuration was not written, if it was not.
Config::SaveResult moveGlobalDeviceOntoChains(Config& config, std::string_view bytes, ConfigFileRecord& record) {
  auto deviceless = [](const Chain& c) { return c.deviceUID.empty() && c.deviceName.empty(); };
  if (std::none_of(config.chains.begin(), config.chains.end(), deviceless)) return {};
  const Json root = json::parseOrDiscarded(bytes);
  auto topText = [&](const char* key) {
    if (!root.is_object()) return std::string();
    auto it = root.find(key);
    return it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string uid = topText("deviceUID");
  const std::string name = topText("deviceNameContains");
  if (uid.empty() && name.empty()) return {};
  long moved = 0;
  for (Chain& chain : config.chains) {
    if (!deviceless(chain)) continue;
    chain.deviceUID = uid;
    chain.deviceName = name;
    ++moved;
  }
  Config::SaveResult written = config.save(record);
  Log::config().notice("moved the global device onto %ld chain(s)", moved);
  return written;
}

}  // namespace

namespace {

// Where a folder that needs the home is said to be without one: under a device, where
// nobody (root included) can make or find anything, so every read finds nothing and
// every write fails, and nothing lands in the working folder.
const std::filesystem::path kNowhere = "/dev/null";

// Logs `line` with the reason there is no home each time a look-up finds none after
// one that found a place (the environment of a running agent does not change, so once).
void sayWhenMissing(std::atomic<bool>& missing, bool nowMissing, const char* line) {
  if (missing.exchange(nowMissing) || !nowMissing) return;
  Log::config().error(line, files::whyNoHomeDirectory());
}

// The application data folder, which holds the support folder; none without one,
// which is logged once.
std::optional<std::filesystem::path> dataFolderSayingWhenMissing() {
  static std::atomic<bool> missing{false};
  auto data = files::applicationDataDirectory();
  sayWhenMissing(missing, !data,
                 "no support folder: %{public}s: config.json, the pairing, sounds, plug-in states and "
                 "window frames are not kept");
  return data;
}

}  // namespace

std::filesystem::path Config::supportDirectory() {
  const auto data = dataFolderSayingWhenMissing();
  return (data ? *data : kNowhere) / kBundleIdentifier;
}

std::string Config::whyNoSupportDirectory() {
  return files::applicationDataDirectory() ? std::string() : "no support folder: " + files::whyNoHomeDirectory();
}

std::filesystem::path Config::earlierSupportDirectory() {
  static std::atomic<bool> missing{false};
  const auto home = files::homeDirectory();
  // Without a support folder either, the line that says so stands for both: one cause.
  sayWhenMissing(missing, !home && whyNoSupportDirectory().empty(),
                 "the earlier support folder is not looked for: %{public}s");
  return (home ? *home : kNowhere) / "Library" / "Application Support" / "OstrelAudioAgent";
}

std::filesystem::path Config::filePath() { return supportDirectory() / "config.json"; }

std::string Config::fileLocation() {
  const std::string why = whyNoSupportDirectory();
  return why.empty() ? filePath().string() : "none (" + why + ")";
}

std::filesystem::path Config::keptCopyPath(int n) {
  return supportDirectory() / (kKeptCopyStem + std::to_string(n));
}

std::vector<std::string> Config::keptCopiesOnDisk(const std::vector<std::string>& names) {
  std::vector<std::string> present;
  for (const std::string& name : names)
    if (files::regularFileSize(supportDirectory() / name)) present.push_back(name);
  return present;
}

std::size_t ConfigFileRecord::digest(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

ConfigFileRecord::OnDisk ConfigFileRecord::onDisk() {
  const files::ReadResult file = files::read(Config::filePath(), kMaxConfigBytes);
  OnDisk now;
  now.readable = file.outcome != files::ReadOutcome::Unreadable;
  if (!now.readable) now.unreadableReason = plainReason(file.error);
  if (file.ok()) now.digest = digest(file.bytes);
  return now;
}

std::string ConfigFault::detail() const {
  if (line > 0) return "config.json: line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason;
  return "config.json: " + reason;
}

std::string ConfigFault::summary() const {
  std::string text = "config.json could not be read";
  if (line > 0) return text + " — line " + std::to_string(line);
  if (!key.empty()) return text + " — " + key;
  return text;
}

std::string ConfigFault::summaryWithReason() const {
  return unreadable ? summary() + " (" + reason + ")" : summary();
}

Config Config::load() { return loadWithFault().config; }

LoadedConfig Config::loadWithFault(WhenBroken whenBroken) {
  const bool keeping = whenBroken == WhenBroken::keepRunning;
  migrateLegacyFolder();
  // Without a support folder (said once, at the launch's load unless before) the
  // defaults run and nothing is read or written.
  if (!dataFolderSayingWhenMissing()) return {Config{}, std::nullopt, ConfigFileRecord{}};
  const std::filesystem::path path = filePath();
  files::removeStaleTemporaries(path);  // left by a save that was interrupted
  finishInterruptedCopies();
  const files::ReadResult file = files::read(path, kMaxConfigBytes);
  ConfigFileRecord record;
  if (file.outcome == files::ReadOutcome::NotFound) {
    const Config defaults;
    if (write(defaults, Config::EmptyChains::refuse, record))
      Log::config().notice("wrote default config to %{public}s", path.string());
    return {defaults, std::nullopt, std::move(record)};
  }
  if (file.outcome == files::ReadOutcome::Unreadable) {
    Log::config().fault(keeping ? "config unreadable — keeping the running configuration: %{public}s"
                                : "config unreadable — starting from defaults, file left as it is: %{public}s",
                        file.error);
    return {Config{}, ConfigFault{0, 0, "", plainReason(file.error), true}, std::move(record)};
  }
  Taken taken = take(file.bytes);
  if (taken.fault) {
    Log::config().fault(keeping ? "config decode failed — keeping the running configuration"
                                : "config decode failed — starting from defaults");
    Log::config().error("%{public}s", taken.fault->detail());
    return {Config{}, std::move(taken.fault), std::move(record)};
  }
  // The agent took these bytes: replacing them needs no copy.
  record.remember(file.bytes);
  LoadedConfig loaded{std::move(*taken.config), std::nullopt, std::move(record)};
  if (taken.converted) {
    Log::config().notice("migrated legacy routes/pad config into %ld chains", static_cast<long>(loaded.config.chains.size()));
    loaded.ownWrite = loaded.config.save(loaded.record);
  } else {
    loaded.ownWrite = moveGlobalDeviceOntoChains(loaded.config, file.bytes, loaded.record);
  }
  return loaded;
}

Config::SaveResult Config::save(ConfigFileRecord& record, EmptyChains empty, FailureLog failureLog) const {
  return write(*this, empty, record, failureLog);
}

Config::SaveResult Config::save(EmptyChains empty) const {
  ConfigFileRecord record;
  const files::ReadResult existing = files::read(filePath(), kMaxConfigBytes);
  if (existing.ok() && !take(existing.bytes).fault) record.remember(existing.bytes);
  return write(*this, empty, record);
}

void Config::migrateLegacyFolder() {
  const std::filesystem::path earlier = earlierSupportDirectory();
  if (!files::exists(earlier)) return;
  const std::filesystem::path support = supportDirectory();
  if (auto s = files::createDirectories(support); !s) {
    Log::config().error("migration failed: %{public}s", s.error);
    return;
  }
  for (const char* name : kEarlierFiles) {
    if (!files::exists(earlier / name) || files::exists(support / name)) continue;
    if (auto s = files::moveItem(earlier / name, support / name); !s) {
      Log::config().error("migration failed: %{public}s", s.error);
      return;
    }
    Log::config().notice("migrated %{public}s to the bundle-id folder", name);
  }
  const auto entries = files::list(earlier);
  const bool onlyLeftovers =
      !entries || std::all_of(entries->begin(), entries->end(), [](const auto& e) { return e.name == ".DS_Store"; });
  if (onlyLeftovers) files::removeItem(earlier);  // a failure here changes nothing that matters
}

}  // namespace vorlane
