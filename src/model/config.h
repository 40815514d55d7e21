#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/chain.h"
#include "model/device_info.h"
#include "model/resolved_chain.h"

namespace vorlane {

struct LoadedConfig;
struct ConfigFileRecord;

// Everything the agent keeps between runs, stored as config.json in the support
// folder. A plain value: the supervisor owns the live copy.
struct Config {
  std::optional<uint32_t> bufferFrames = 128;  // none: leave the device's own setting
  std::vector<Chain> chains;  // the user's order matters (output claims follow it)
  std::map<std::string, std::string> pluginPresets;  // plug-in name → remembered sound
  int64_t meterHz = 30;  // any stored integer; the meters judge the rate they use

  bool operator==(const Config&) const = default;

  // --- The file ---

  // The support folder (application data folder + "com.quessa.agent"). Asking
  // does not create it; saving does. Without a data folder (no absolute
  // $XDG_DATA_HOME or home) it lies where nothing can be read or made, under
  // /dev/null, and the first asking (or the load) logs why. Whoever writes there
  // asks whyNoSupportDirectory first and fails with its text.
  static std::filesystem::path supportDirectory();
  // Why there is no support folder; empty when there is one.
  static std::string whyNoSupportDirectory();
  // The folder earlier versions used, in the home folder; without a home, as
  // supportDirectory() without one.
  static std::filesystem::path earlierSupportDirectory();
  // supportDirectory() / "config.json".
  static std::filesystem::path filePath();
  // Where config.json is, for a person: its path, or "none (no support folder: …)"
  // without a home to keep it in.
  static std::string fileLocation();

  // What the caller does with a file it cannot take, which the log line says.
  enum class WhenBroken {
    startFromDefaults,  // the launch and the diagnostics
    keepRunning,        // a reload: the running configuration stays
  };
  // Never fails: problems end in a usable configuration and log lines. A missing
  // file is created with the defaults; a file that cannot be read or decoded is
  // left untouched and the defaults are used in memory.
  static Config load();
  // The same, also saying what was wrong with a config.json that was there but could
  // not be read or decoded (and was no earlier form that converts).
  static LoadedConfig loadWithFault(WhenBroken whenBroken = WhenBroken::startFromDefaults);
  // How a save treats an empty chain list.
  enum class EmptyChains {
    refuse,  // keep a file that holds chains (this configuration may be defaults after a failed read)
    allow,   // the user removed the last chain: write it
  };
  // A save's outcome: written, or why not, in a few words for the user and by kind.
  struct SaveResult {
    enum class Failure {
      none,
      unreadable,  // the file is there but could not be read: never replaced unseen
      readOnly,    // the file's owner may not write it (a show locked on purpose)
      wouldEmpty,  // it holds chains and the configuration none
      copyFailed,  // its bytes, which the agent did not load or write, could not be kept first
      tooManyCopies,  // keeping them would take more copies than one run keeps on disk
      noFreeName,     // a copy number past kMaxCopyNumber, or every name tried was taken
      noFolder,       // there is no support folder (no home to put it in)
      writeFailed,  // the write itself failed (a full disk, a read-only folder)
    };
    std::string failure;  // empty when written
    Failure kind = Failure::none;
    explicit operator bool() const { return kind == Failure::none; }
    // A failure that may pass without the user (space freed, a mode changed): worth
    // trying again. The other refusals hold until the user edits again, reloads or
    // changes the file.
    bool mayPass() const {
      return kind == Failure::unreadable || kind == Failure::readOnly || kind == Failure::copyFailed ||
             kind == Failure::writeFailed;
    }
  };
  // Atomic write with sorted keys. Never throws; failures are logged. Refuses to
  // replace a file that exists but cannot be read, one whose owner may not write it,
  // and (unless told otherwise) a file holding chains by an empty chain list. Bytes
  // that `record` does not know (the agent neither loaded nor wrote them: a hand edit
  // since, a file that would not load or could not be read at the load) are first kept
  // in a copy beside it, unless a copy on disk already holds them; the save is refused
  // when that copy cannot be written, when ConfigFileRecord::kMaxCopies copies that
  // `record` kept are still on disk (Failure::tooManyCopies), or when the next number
  // would pass kMaxCopyNumber or the names tried were all taken (Failure::noFreeName,
  // naming the copy in the way).
  // A load first settles what an interrupted copy left: a temporary that is empty, or
  // whose bytes config.json or a copy holds or begins with, goes (with its copy, when
  // that holds only a start of them and another file holds them whole); only bytes
  // found nowhere else finish the copy (missing, empty or cut short) or become the next.
  // Whether a save logs why it did not write (a caller that tries the same write
  // again and again logs a reason once itself).
  enum class FailureLog { logged, quiet };
  SaveResult save(ConfigFileRecord& record, EmptyChains empty = EmptyChains::refuse,
                  FailureLog failureLog = FailureLog::logged) const;
  // The same outside a run's record (tools, tests): a file that loads counts as known,
  // so only bytes that would not load are kept.
  SaveResult save(EmptyChains empty = EmptyChains::refuse) const;
  // Moves config.json and the pad state files out of the earlier support folder.
  static void migrateLegacyFolder();
  // The name of the n-th copy kept of config.json's bytes before a save replaced them:
  // "config.json.kept-<n>", n from 1, each copy numbered after those on disk and those
  // of the run. Copies on disk numbered above kMaxCopyNumber are still compared with
  // the bytes to keep, but no copy is numbered after them.
  static constexpr int kMaxCopyNumber = 999999;
  static std::filesystem::path keptCopyPath(int n);
  // Which of the copies named (file names, as ConfigFileRecord::keptCopies) are still
  // in the support folder, in the same order: the user may have moved one back.
  static std::vector<std::string> keptCopiesOnDisk(const std::vector<std::string>& names);
  // Converts the form written before chains existed; none when `bytes` are not in
  // that form or hold neither routes nor a pad.
  static std::optional<Config> migrateLegacy(std::string_view bytes);

  // The stored form. decode throws json::DecodeError (or nlohmann's parse error
  // wrapped as one) for anything it cannot take.
  std::string encode() const;
  static Config decode(std::string_view bytes);

  // --- Per-device views ---

  // One device, or input/output device pair, that enabled chains use.
  struct DeviceUse {
    std::string key;
    std::string uid;
    std::string name;
    std::string inputUID;  // only for a split audio chain
    std::string inputName;
    bool operator==(const DeviceUse&) const = default;
  };

  struct Resolution {
    std::vector<ResolvedChain> chains;  // configuration order
    std::map<std::string, std::string> problems;  // chain id → why it cannot run
  };

  std::vector<DeviceUse> deviceUses() const;
  // Distinct plug-in names of enabled chains, in chain order.
  std::vector<std::string> pluginNames() const;
  // The enabled chains of `key` checked against a device: 0-based indexes, linear
  // gains, and a problem for each chain that cannot run. Counts not given come from
  // the device; the offsets place a sub-device inside an aggregate.
  Resolution resolve(const std::string& key, const DeviceInfo& device, int inputOffset, int outputOffset,
                     std::optional<int> inputCount = std::nullopt,
                     std::optional<int> outputCount = std::nullopt) const;
  // The lowest 1-based output no enabled chain that sends to the output device of
  // `outputDeviceKey` (`Chain::outputDeviceKey`), on its own or in a pair, uses; 1 when
  // all are taken.
  int firstFreeOutputOfDevice(const std::string& outputDeviceKey, int outputCount) const;
  // Whether no chain of `key` needs input channels.
  bool isOutputOnly(const std::string& key) const;
};

// Why a config.json that is there could not be taken: where its text breaks JSON, or
// which member does not fit, or why the file could not be read.
struct ConfigFault {
  int line = 0;  // 1-based, with the column, for a syntax error; 0 otherwise
  int column = 0;
  std::string key;     // the member whose value did not fit, when one is to blame
  std::string reason;  // the parser's or the decoder's text, or why the file could not be read
  bool unreadable = false;  // the file could not be read at all
  bool operator==(const ConfigFault&) const = default;

  // For the log: "config.json: line N, column M: <reason>" or "config.json: <reason>".
  std::string detail() const;
  // For the window's header: "config.json could not be read", followed by " — line N"
  // or " — <key>" when there is one.
  std::string summary() const;
  // For the status menu and tooltips: the summary, and for a file that could not be
  // read at all why not ("config.json could not be read (permission denied)").
  std::string summaryWithReason() const;
};

// What one run knows of its config.json: the bytes it last loaded or wrote there (as a
// digest), so that it replaces only what it knows, and the copies it kept of bytes it
// did not know before a write replaced them.
struct ConfigFileRecord {
  // Copies of one run that may be on disk at once: two agents started by accident would
  // otherwise copy each other's every save. The user deleting some makes room again.
  static constexpr std::size_t kMaxCopies = 10;

  std::optional<std::size_t> known;  // none: the run took nothing from the file and wrote nothing
  std::vector<std::string> keptCopies;  // file names, oldest first

  bool knows(std::string_view bytes) const { return known == digest(bytes); }
  void remember(std::string_view bytes) { known = digest(bytes); }
  static std::size_t digest(std::string_view bytes);

  // What config.json holds now: whether it could be read, and the digest of its bytes
  // (none when it is missing or unreadable).
  struct OnDisk {
    bool readable = true;
    std::optional<std::size_t> digest;
    std::string unreadableReason;  // why not, in a few words, when not readable
  };
  static OnDisk onDisk();
};

// A load's configuration, the fault of the file it met when it could not be taken, and
// what the load knows of the file.
struct LoadedConfig {
  Config config;
  std::optional<ConfigFault> fault;
  ConfigFileRecord record;
  // Why the load's own write (the earlier form converted, the global device moved
  // onto chains) did not replace the file, which then stays as it was; a success when
  // it wrote or there was none.
  Config::SaveResult ownWrite;

  LoadedConfig() = default;
  // A configuration from anywhere but a load (a test's, the defaults) has no fault, and
  // knows the file when it holds that configuration as the agent writes it.
  LoadedConfig(Config c, std::optional<ConfigFault> f = std::nullopt)  // NOLINT(google-explicit-constructor)
      : config(std::move(c)), fault(std::move(f)) {
    record.remember(config.encode());
  }
  LoadedConfig(Config c, std::optional<ConfigFault> f, ConfigFileRecord r)
      : config(std::move(c)), fault(std::move(f)), record(std::move(r)) {}
};

}  // namespace vorlane
