#pragma once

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
  // does not create it; saving does.
  static std::filesystem::path supportDirectory();
  // The folder earlier versions used, in the home folder.
  static std::filesystem::path earlierSupportDirectory();
  // supportDirectory() / "config.json".
  static std::filesystem::path filePath();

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
  // A save's outcome: written, or why not in a few words for the user.
  struct SaveResult {
    std::string failure;  // empty when written
    explicit operator bool() const { return failure.empty(); }
  };
  // Atomic write with sorted keys. Never throws; failures are logged. Refuses to
  // replace a file that exists but cannot be read, and (unless told otherwise) a
  // file holding chains by an empty chain list. A file that exists but would not load
  // is first copied to "config.json.unreadable" beside it (refused when that copy
  // cannot be written).
  SaveResult save(EmptyChains empty = EmptyChains::refuse) const;
  // Moves config.json and the pad state files out of the earlier support folder.
  static void migrateLegacyFolder();
  // The copy kept of a config.json that would not load, made before a save replaces it.
  static std::filesystem::path unreadableCopyPath();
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
  // The lowest 1-based output of `key` no chain uses, or 1 when all are taken.
  int firstFreeOutput(const std::string& key, int outputCount) const;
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

// A load's configuration, and the fault of the file it met when it could not be taken.
struct LoadedConfig {
  Config config;
  std::optional<ConfigFault> fault;

  LoadedConfig() = default;
  // A configuration from anywhere but the file (a test's, the defaults) has no fault.
  LoadedConfig(Config c, std::optional<ConfigFault> f = std::nullopt)  // NOLINT(google-explicit-constructor)
      : config(std::move(c)), fault(std::move(f)) {}
};

}  // namespace vorlane
