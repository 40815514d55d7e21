#pragma once

#include <filesystem>
#include <map>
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
  // The token file in the support folder.
  static std::filesystem::path defaultFile();

  // Validates, writes the file (owner-only, atomically), then keeps the token.
  // Throws PairingError for a malformed token, SaveError when the file work fails.
  void save(const std::string& token);

  std::optional<std::string> token() const;
  bool isPaired() const { return token().has_value(); }
  const std::filesystem::path& file() const { return file_; }

  // 32 to 128 characters, each an ASCII letter or digit, "-" or "_".
  static bool isWellFormed(std::string_view token);
  // The bearer token of the "authorization" header (header names lower-cased).
  static std::optional<std::string> bearerToken(const std::map<std::string, std::string>& headers);
  // Equal texts; examines every byte of equal-length texts, so the time taken does
  // not tell how much of a guess was right.
  static bool matches(std::string_view a, std::string_view b);

 private:
  std::filesystem::path file_;
  mutable std::mutex lock_;
  std::optional<std::string> token_;
};

}  // namespace vorlane
