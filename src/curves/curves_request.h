#pragma once

// What a learning job learns from: one input channel of an audio device, or an audio
// file; with the class chosen on the plug-in and its mode.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorlane {

enum class CurvesMode { instrument, mix };
std::string_view text(CurvesMode mode);
std::optional<CurvesMode> parseCurvesMode(std::string_view text);

struct CurvesRequest {
  struct Device {
    std::string uid;
    std::string name;
    int64_t channel = 1;  // 1-based
    bool operator==(const Device&) const = default;
  };
  struct File {
    std::filesystem::path path;
    bool operator==(const File&) const = default;
  };
  using Source = std::variant<Device, File>;

  Source source;
  std::string className = "Adaptive";
  CurvesMode mode = CurvesMode::instrument;
  bool operator==(const CurvesRequest&) const = default;

  // A file's last non-empty path component (a folder's name, given with a trailing
  // slash; the path itself when it has none, as "/"); a device's name, " · " and the
  // channel.
  static std::string summary(const Source& source);
  std::string summary() const { return summary(source); }
};

}  // namespace vorlane
