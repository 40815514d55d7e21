#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlane {

// The one token that pairs the companion with this agent. It is kept in the file
// "control-token" in the support folder and in memory behind a lock; every control
// request but the health probe must carry it as a bearer token.
class ControlPairing {
 public:
  struct PairingError : std::runtime_error {
    enum class Kind { malformed };
    explicit PairingError(Kind k) : std::runtime_error("the pairing token is not well formed"), kind(k) {}
    Kind kind;
  };
  // A file-system failure while saving: the error's text, unchanged.
  struct SaveError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  static constexpr const char* kFileName = "control-token";

  // Reads the token file once. Never fails: a missing, unsuitable or malformed file
  // leaves the store unpaired.
  explicit ControlPairing(std::filesystem::path file);
  // A store with no token file, `why` saying why there is none: it starts unpaired,
  // and a save keeps the token for this run only.
  struct NoFile {
    std::string why;
  };
  explicit ControlPairing(NoFile noFile);
  // The token file in the support folder.
  static std::filesystem::path defaultFile();
  // The store of the support folder's token file; without a support folder, one with
  // no file.
  static std::shared_ptr<ControlPairing> inSupportFolder();

  // Validates, writes the file (owner-only, atomically), then keeps the token; without
  // a file, only keeps it. Throws PairingError for a malformed token, SaveError when
  // the file work fails.
  void save(const std::string& token);

  std::optional<std::string> token() const;
  bool isPaired() const { return token().has_value(); }
  const std::filesystem::path& file() const { return file_; }
  // Why a token is kept for this run only: there is no file. Empty with a file.
  const std::string& whyNoFile() const { return whyNoFile_; }

  // 32 to 128 characters, each an ASCII letter or digit, "-" or "_".
  static bool isWellFormed(std::string_view token);
  // The bearer token of the "authorization" header (header names lower-cased).
  static std::optional<std::string> bearerToken(const std::map<std::string, std::string>& headers);
  // Equal texts; examines every byte of equal-length texts, so the time taken does
  // not tell how much of a guess was right.
  static bool matches(std::string_view a, std::string_view b);

 private:
  std::filesystem::path file_;
  std::string whyNoFile_;
  mutable std::mutex lock_;
  std::optional<std::string> token_;
};

}  // namespace vorlane
