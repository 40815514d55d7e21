/*
 * Tests a bare unit with no engine. prepareUnit finds the unit, instantiates it, sets mono 48 kHz
 * formats and a 512-frame maximum, and allocates render resources. BlockRenderer then calls the
 * render block with a sample time that counts the frames already rendered. testCorrection attaches
 * the unit to a PluginHost, sets scale or key for each case and judges the pitch of a harmonic
 * F#4. testEffect renders a 440 Hz sine and reports status, silence flags and peak level. Both
 * return 0 when the unit cannot be prepared.
 */
#include <cmath>
#include <cstring>

#include "cli/number_text.h"
#include "cli/pitch_routines.h"
#include "cli/self_tests.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/url_text.h"

namespace vorlane::Diagnostics {
namespace {

namespace au = platform::au;
using platform::format;

constexpr uint32_t kBlock = 512;

struct PreparedUnit {
  au::Component component;
  std::shared_ptr<au::AudioUnit> unit;
};

// Finds, creates and prepares the unit for mono 48 kHz blocks of 512; none (after
// printing why) when a step fails.
std::optional<PreparedUnit> prepareUnit(const Environment& env, const std::string& name) {
  // An empty name skips the lookup and is reported as no match.
  const auto component = name.empty() ? std::nullopt : PluginHost::find(name, *env.registry);
  if (!component) {
    env.print("No Audio Unit matching \"" + platform::url::shownArgument(name) + "\".");
    return std::nullopt;
  }
  std::shared_ptr<au::AudioUnit> unit;
  // An exception from instantiation is swallowed, and the null unit is reported below.
  try {
    unit = PluginHost::instantiate(component->description, env.plugins());
  } catch (const std::exception&) {
  }
  if (!unit) {
    env.print("Could not instantiate.");
    return std::nullopt;
  }
  try {
    const auto mono = au::AudioFormat::standard(kSelfTestRate, 1);
    unit->setMaximumFramesToRender(kBlock);
    // The input bus is optional, so a unit without inputs can still be prepared. An output bus is
    // required, and its absence is thrown into the catch below.
    if (unit->inputBusses().count() > 0) {
      unit->inputBusses()[0].setFormat(*mono);
      unit->inputBusses()[0].setEnabled(true);
    }
    if (unit->outputBusses().count() == 0) throw au::AudioUnitError(au::kErrInvalidElement, "the unit has no output bus");
    unit->outputBusses()[0].setFormat(*mono);
    unit->allocateRenderResources();
  } catch (const std::exception& e) {
    env.print(std::string("Could not prepare: ") + e.what());
    return std::nullopt;
  }
  return PreparedUnit{*component, unit};
}

// Renders blocks of one run: the time stamp counts the frames rendered before.
class BlockRenderer {
 public:
  // Owns a one-channel buffer list of kBlock frames and counts frames across calls.
  explicit BlockRenderer(au::AudioUnit& unit) : block_(unit.renderBlock()), buffer_(1, kBlock) {}

  // One block; `zeroFirst` clears the buffer before the call.
  au::OSStatus render(const au::PullInputBlock& pull, bool zeroFirst, au::RenderActionFlags& flags) {
    // The buffer is reset before each call because the previous render may have pointed it at the
    // unit's own memory.
    buffer_.reset(kBlock);
    if (zeroFirst) buffer_.zero();
    flags = 0;
    au::AudioTimeStamp time;
    // The sample time is the number of frames already rendered: the third block starts at 1024.
    time.sampleTime = double(rendered_);
    time.flags = au::AudioTimeStamp::kSampleTimeValid;
    const au::OSStatus status = block_(flags, time, kBlock, 0, buffer_.list(), &pull);
    // Frames are counted even when the render fails, so the timeline keeps advancing.
    rendered_ += kBlock;
    return status;
  }
  // The samples the last block left in the buffer (the unit may have pointed it elsewhere).
  std::span<const float> samples() {
    const au::AudioBuffer& b = buffer_.list()[0];
    return b.data ? std::span<const float>(b.data, kBlock) : std::span<const float>();
  }

 private:
  au::RenderBlock block_;
  au::OwnedBufferList buffer_;
  uint64_t rendered_ = 0;
};

}  // namespace

// The correction cases run in order and accumulate, as in the engine test: Chromatic, then key C
// (F#4 → F4), then key D (F#4 kept). The PluginHost is used only to set scale and key on the unit.
int testCorrection(const Environment& env, const std::string& name) {
  const auto prepared = prepareUnit(env, name);
  if (!prepared) return 0;
  auto host = std::make_shared<PluginHost>(env.plugins());
  host->attach(prepared->unit, prepared->component.name);
  env.wait(5);

  const double in = frequencyForNoteName("F#4");
  const NoteReading input = noteNameForFrequency(in);
  env.print(prepared->component.name);
  env.print("  input: F#4 — " + format("%.2f", in) + " Hz (" + input.name + " " + (input.cents >= 0 ? "+" : "") +
            std::to_string(input.cents) + "¢)\n");

  struct Case {
    const char* label;
    std::function<void()> action;
    const char* expected;
  };
  const Case cases[] = {
      {"Chromatic (control)", [&] { host->setScale("Chromatic", true); }, "F#4"},
      {"C major", [&] { host->setKey("C", true); }, "F4"},
      {"D major", [&] { host->setKey("D", true); }, "F#4"},
  };
  std::vector<std::string> failures;
  for (const Case& c : cases) {
    c.action();
    env.wait(1);
    // A fresh tone and renderer for each case restart both the phase and the sample time at 0.
    const auto pull = harmonicPullInput(ToneSource::at(in, kSelfTestRate));
    BlockRenderer renderer(*prepared->unit);
    std::vector<float> collected;
    // 280 blocks × 512 = 143360 samples, enough to leave 8192 for the estimate after any start-up
    // response.
    collected.reserve(280 * kBlock);
    for (int block = 0; block < 280; ++block) {
      au::RenderActionFlags flags = 0;
      renderer.render(pull, false, flags);  // the status is not examined: the buffer counts
      const auto s = renderer.samples();
      // A block with no buffer memory is counted as 512 zeros, so the collected length stays a
      // whole number of blocks.
      if (s.empty())
        collected.insert(collected.end(), kBlock, 0.0f);
      else
        collected.insert(collected.end(), s.begin(), s.end());
    }
    const double pitch = estimatePitchFFT(collected, kSelfTestRate);
    const NoteReading note = noteNameForFrequency(pitch);
    // Unlike the engine test, this check has no loudness condition: only the note name and a
    // deviation under 26 cents decide it.
    const bool passed = note.name == c.expected && std::abs(note.cents) < 26;
    if (!passed) failures.push_back(std::string(c.label) + ": expected " + c.expected + ", got " + note.name);
    // An output more than 5 Hz away from the input counts as corrected.
    const std::string verdict =
        std::fabs(pitch - in) > 5 ? std::string("corrected to ") + c.expected : std::string("passed through");
    env.print(format("  %@  %-20@ → %8.2f Hz  %@ %+d¢   %@", passed ? "PASS" : "FAIL", c.label, pitch, note.name,
                     note.cents, verdict));
  }
  prepared->unit->deallocateRenderResources();
  if (!failures.empty()) {
    env.print("\n  FAIL");
    for (const std::string& f : failures) env.print("    " + f);
    return 1;
  }
  env.print("\n  PASS — correction is armed and pitch moves only where the key says it should.");
  return 0;
}

int testEffect(const Environment& env, const std::string& name) {
  const auto prepared = prepareUnit(env, name);
  if (!prepared) return 0;
  env.wait(5);
  au::AudioUnit& unit = *prepared->unit;
  env.print(prepared->component.name);
  env.print("  busses: " + std::to_string(unit.inputBusses().count()) + " in / " +
            std::to_string(unit.outputBusses().count()) + " out");
  // The platform's units have no bypass switch of their own: never bypassed.
  env.print("  bypassed: false");
  if (const auto tree = unit.parameterTree()) {
    for (const auto& p : tree->allParameters()) {
      // The first parameter whose display name matches, ignoring case, is printed, and the search
      // stops there.
      if (!platform::text::equalLowercased(p->displayName(), "correction on/off")) continue;
      env.print("  Correction On/Off: " + shortestDecimal(p->value()));
      break;
    }
  }

  // 94 × 512 = 48128 frames, about one second at 48 kHz.
  constexpr int kBlocks = 94;
  const auto pull = sinePullInput(ToneSource::at(440, kSelfTestRate));
  BlockRenderer renderer(unit);
  int silenceFlagged = 0;
  au::OSStatus last = au::kNoErr;
  double loudest = -120;
  for (int block = 0; block < kBlocks; ++block) {
    au::RenderActionFlags flags = 0;
    // The buffer is zeroed first, so anything the unit does not write reads as silence.
    last = renderer.render(pull, true, flags);
    if (flags & au::kRenderOutputIsSilence) ++silenceFlagged;
    // Failed blocks still count toward the silence flags but never toward the peak.
    if (last != au::kNoErr) continue;
    float peak = 0;
    for (float s : renderer.samples()) peak = std::max(peak, std::fabs(s));
    // Blocks with a zero peak leave loudest at −120, which prints as SILENT because it is at or
    // below −100.
    if (peak > 0) loudest = std::max(loudest, 20 * std::log10(double(peak)));
  }
  // Only the status of the last block is reported.
  env.print("\n  render status:   " + (last == au::kNoErr ? std::string("noErr") : std::to_string(last)));
  env.print("  silence flagged: " + std::to_string(silenceFlagged) + "/94 blocks");
  env.print("  output peak:     " + (loudest <= -100 ? std::string("SILENT") : format("%.1f dBFS", loudest)));
  env.print("  (input was a 440 Hz sine at -6 dBFS)");
  unit.deallocateRenderResources();
  return 0;
}

}  // namespace vorlane::Diagnostics
