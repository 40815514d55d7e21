#pragma once

// Decodes an audio file once to mono 48 kHz samples (its first channel, resampled with
// the best-quality converter) and feeds them into a sample ring in a loop, at real-time
// pace on the feeder's clock, whenever it is pumped.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "curves/feed/sample_ring.h"
#include "platform/clock.h"

namespace vorlane {

class FileFeeder {
 public:
  static constexpr double kSampleRate = 48000;
  // Only the start of a longer file is read: more than enough to learn from, and a
  // file hours long neither exhausts memory nor stalls the main thread.
  static constexpr double kMaxSeconds = 120;
  // The most samples one step of a pump copies.
  static constexpr size_t kChunk = 4096;

  // None when the file is not a regular file (a FIFO, a device, a folder), cannot be
  // opened, decoded or converted, has no frames, or claims a rate of 0; the reason is
  // logged. Opening never waits.
  static std::unique_ptr<FileFeeder> make(const std::filesystem::path& file, std::shared_ptr<SampleRing> ring,
                                          platform::Clock& clock);
  // The samples of a file as `make` decodes them; none as above, with the reason.
  static std::optional<std::vector<float>> decode(const std::filesystem::path& file, std::string& reason);

  // Feeds what is due since the feeder was made, at most a full ring ahead; a busy or
  // full ring postpones the rest to the next pump.
  void pump(platform::Instant now);

  const std::vector<float>& samples() const { return samples_; }
  size_t position() const { return position_; }
  double fed() const { return fed_; }

 private:
  FileFeeder(std::vector<float> samples, std::shared_ptr<SampleRing> ring, platform::Instant began);

  std::vector<float> samples_;  // never empty
  std::shared_ptr<SampleRing> ring_;
  size_t position_ = 0;
  double fed_ = 0;
  platform::Instant began_;
};

}  // namespace vorlane
