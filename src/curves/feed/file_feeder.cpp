/*
 * Turns a file into mono 48 kHz samples and feeds them to a ring at the clock's pace. decode opens
 * the path as a regular file, reads at most kMaxSeconds of frames through libsndfile keeping each
 * frame's first channel, and resamples with libsamplerate unless the file is already at 48 kHz.
 * make takes the start time before decoding and logs any failure. pump compares the time elapsed
 * since then with the samples fed so far and writes the difference, wrapping around to loop the
 * file.
 */
#include "curves/feed/file_feeder.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "curves/curves_request.h"
#include "platform/files.h"
#include "platform/log.h"

namespace vorlane {
namespace {

struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
struct ConverterCloser {
  void operator()(SRC_STATE* s) const { src_delete(s); }
};

// Converts the whole of `in` (mono, at `rate`) to 48 kHz.
std::optional<std::vector<float>> resample(const std::vector<float>& in, double rate, std::string& reason) {
  // E.g. a 44100 Hz file gives a ratio of about 1.088; the converter refuses ratios outside its
  // own bounds.
  const double ratio = FileFeeder::kSampleRate / rate;
  if (src_is_valid_ratio(ratio) == 0) {
    reason = "no conversion from " + std::to_string(int64_t(rate)) + " Hz";
    return std::nullopt;
  }
  int error = 0;
  std::unique_ptr<SRC_STATE, ConverterCloser> converter(src_new(SRC_SINC_BEST_QUALITY, 1, &error));
  if (!converter) {
    reason = src_strerror(error);
    return std::nullopt;
  }
  // The spare room, and the growth by 65536 below whenever fewer than 4096 slots remain, give each
  // call room to write.
  std::vector<float> out(size_t(double(in.size()) * ratio) + 4096);
  SRC_DATA data{};
  data.src_ratio = ratio;
  size_t used = 0, produced = 0;
  for (;;) {
    data.data_in = in.data() + used;
    // Input goes in pieces of at most 65536 frames; end_of_input is set only for the piece that
    // reaches the end.
    data.input_frames = long(std::min<size_t>(in.size() - used, 1 << 16));
    data.end_of_input = used + size_t(data.input_frames) == in.size();
    if (out.size() - produced < 4096) out.resize(out.size() + 65536);
    data.data_out = out.data() + produced;
    data.output_frames = long(out.size() - produced);
    if ((error = src_process(converter.get(), &data)) != 0) {
      reason = src_strerror(error);
      return std::nullopt;
    }
    used += size_t(data.input_frames_used);
    produced += size_t(data.output_frames_gen);
    // The converter can still hold delayed output after the last input; the loop ends only when a
    // call at end of input takes everything and produces nothing.
    if (data.end_of_input && data.input_frames_used == data.input_frames && data.output_frames_gen == 0) break;
  }
  out.resize(produced);
  return out;
}

}  // namespace

std::optional<std::vector<float>> FileFeeder::decode(const std::filesystem::path& file, std::string& reason) {
  // Opened here so that a FIFO, a device or a folder is refused before the decoder
  // waits on it; the decoder reads the descriptor, which outlives it.
  const platform::files::OpenedFile opened = platform::files::openRegularForReading(file);
  if (!opened.ok()) {
    reason = opened.error;
    return std::nullopt;
  }
  SF_INFO info{};
  // SF_FALSE tells libsndfile not to close the descriptor, which `opened` keeps owning.
  std::unique_ptr<SNDFILE, SndFileCloser> handle(sf_open_fd(opened.descriptor.get(), SFM_READ, &info, SF_FALSE));
  if (!handle) {
    reason = sf_strerror(nullptr);
    return std::nullopt;
  }
  if (info.samplerate <= 0) {
    reason = "the file gives a sample rate of " + std::to_string(info.samplerate) + " Hz";
    return std::nullopt;
  }
  if (info.channels <= 0) {
    reason = "the file has no channels";
    return std::nullopt;
  }
  // E.g. 120 s at 44100 Hz caps the read at 5,292,000 frames; it stops there or at the end of the
  // file.
  const sf_count_t limit = sf_count_t(kMaxSeconds * info.samplerate);
  const size_t channels = size_t(info.channels);
  std::vector<float> chunk(4096 * channels);
  std::vector<float> first;
  // The header's frame count is clamped to 0 through the cap before it sizes the reservation.
  first.reserve(size_t(std::clamp<sf_count_t>(info.frames, 0, limit)));
  while (sf_count_t(first.size()) < limit) {
    const sf_count_t want = std::min<sf_count_t>(4096, limit - sf_count_t(first.size()));
    const sf_count_t got = sf_readf_float(handle.get(), chunk.data(), want);
    if (got <= 0) break;
    // Frames are interleaved, so frame f's first channel is at f * channels.
    for (sf_count_t f = 0; f < got; ++f) first.push_back(chunk[size_t(f) * channels]);
  }
  if (first.empty()) {
    reason = "no audio frames";
    return std::nullopt;
  }
  if (info.samplerate == int(kSampleRate)) return first;
  auto converted = resample(first, double(info.samplerate), reason);
  // A conversion yielding no samples is refused, because samples_ must never be empty.
  if (converted && converted->empty()) {
    reason = "no frames after conversion";
    return std::nullopt;
  }
  return converted;
}

std::unique_ptr<FileFeeder> FileFeeder::make(const std::filesystem::path& file, std::shared_ptr<SampleRing> ring,
                                             platform::Clock& clock) {
  const platform::Instant began = clock.now();
  std::string reason;
  auto samples = decode(file, reason);
  if (!samples) {
    Log::engine().error("curves: can't read %{public}s: %{public}s", CurvesRequest::summary(CurvesRequest::File{file}),
                        reason);
    return nullptr;
  }
  return std::unique_ptr<FileFeeder>(new FileFeeder(std::move(*samples), std::move(ring), began));
}

FileFeeder::FileFeeder(std::vector<float> samples, std::shared_ptr<SampleRing> ring, platform::Instant began)
    : samples_(std::move(samples)), ring_(std::move(ring)), began_(began) {}

void FileFeeder::pump(platform::Instant now) {
  const double elapsed = std::chrono::duration<double>(now - began_).count();
  // Samples due so far minus those already fed; e.g. 0.5 s elapsed with 20,000 fed gives 4,000.
  double wanted = std::floor(elapsed * kSampleRate - fed_);
  while (wanted >= 1) {
    const size_t count = std::min({samples_.size() - position_, size_t(wanted), kChunk});
    // A refused write leaves position_ and fed_ as they were, so those samples fall due again on
    // the next pump.
    if (!ring_->write(samples_.data() + position_, 1, count)) return;
    position_ = (position_ + count) % samples_.size();
    fed_ += double(count);
    wanted -= double(count);
  }
}

}  // namespace vorlane
