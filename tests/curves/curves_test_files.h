#pragma once

// Audio files for the Curves tests, written with libsndfile: a sung vowel, pink
// noise, tones, and files that are broken on purpose.

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace vorlane::curves_testing {

// Writes interleaved float frames as a WAV file (32-bit float, or 16-bit PCM).
inline bool writeWav(const std::filesystem::path& path, const std::vector<float>& interleaved, int rate, int channels,
                     bool pcm16 = false) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const sf_count_t frames = sf_count_t(interleaved.size()) / channels;
  const bool ok = sf_writef_float(f, interleaved.data(), frames) == frames;
  sf_close(f);
  return ok;
}

// A sung "ah" at `fundamental` Hz: harmonics shaped by three formants, with a gentle vibrato.
inline std::vector<float> sungVowel(double seconds, int rate, double fundamental = 220) {
  std::vector<float> out(size_t(seconds * rate));
  const double formants[3][2] = {{700, 1.0}, {1220, 0.5}, {2600, 0.25}};
  double phase = 0;
  for (size_t n = 0; n < out.size(); ++n) {
    const double t = double(n) / rate;
    const double f0 = fundamental * (1 + 0.01 * std::sin(2 * std::numbers::pi * 5.5 * t));
    phase += f0 / rate;
    double s = 0;
    for (int h = 1; h * fundamental < rate / 2.0 && h <= 30; ++h) {
      double gain = 0.05;
      for (const auto& [hz, level] : formants) gain += level / (1 + std::pow((h * fundamental - hz) / 120, 2));
      s += gain / h * std::sin(2 * std::numbers::pi * h * phase);
    }
    out[n] = float(0.2 * s);
  }
  return out;
}

// Pink noise (Paul Kellet's filter over white noise from a fixed seed), about −20 dBFS.
inline std::vector<float> pinkNoise(double seconds, int rate, uint32_t seed = 7) {
  std::vector<float> out(size_t(seconds * rate));
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  uint32_t state = seed;
  for (auto& s : out) {
    state = state * 1664525u + 1013904223u;
    const double white = double(state) / 4294967296.0 * 2 - 1;
    b0 = 0.99886 * b0 + white * 0.0555179;
    b1 = 0.99332 * b1 + white * 0.0750759;
    b2 = 0.96900 * b2 + white * 0.1538520;
    b3 = 0.86650 * b3 + white * 0.3104856;
    b4 = 0.55000 * b4 + white * 0.5329522;
    b5 = -0.7616 * b5 - white * 0.0168980;
    const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
    b6 = white * 0.115926;
    s = float(pink * 0.05);
  }
  return out;
}

inline std::vector<float> tone(double seconds, int rate, double hz, float amplitude = 0.5f) {
  std::vector<float> out(size_t(seconds * rate));
  for (size_t n = 0; n < out.size(); ++n) out[n] = amplitude * float(std::sin(2 * std::numbers::pi * hz * n / rate));
  return out;
}

// Interleaves `mono` into `channels` channels: the first carries it, the rest `others`.
inline std::vector<float> interleave(const std::vector<float>& mono, int channels, float others = 0) {
  std::vector<float> out(mono.size() * size_t(channels), others);
  for (size_t n = 0; n < mono.size(); ++n) out[n * size_t(channels)] = mono[n];
  return out;
}

// A WAV header that claims `rate` (0 here) over some 16-bit mono frames.
inline void writeWavWithRate(const std::filesystem::path& path, uint32_t rate, uint32_t frames = 4800) {
  FILE* f = std::fopen(path.c_str(), "wb");
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + frames * 2);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) u16(uint16_t(int16_t(8000 * std::sin(i * 0.1))));
  std::fclose(f);
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace vorlane::curves_testing
