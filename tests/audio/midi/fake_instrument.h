/*
 * Stands in for an audio unit in MIDI tests. It hands out a MIDI event block that copies each
 * scheduled event into a list under a mutex, and tests read that list back whole or as three-byte
 * messages. Built with takesMidi false, it offers no block at all. Every other unit call answers
 * with a fixed empty or default value, so nothing renders and no state is kept.
 */
#pragma once

#include <array>
#include <mutex>
#include <vector>

#include "platform/au/audio_unit.h"

namespace vorlane::testing {

// A unit that only records the MIDI events scheduled on it.
class FakeInstrument final : public platform::au::AudioUnit {
 public:
  // One scheduled event: the time and cable the caller passed, plus its own copy of the bytes,
  // compared field by field.
  struct Event {
    std::int64_t time;
    std::uint8_t cable;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Event&) const = default;
  };

  // False makes scheduleMidiEventBlock answer nullopt, modelling a unit that accepts no MIDI.
  explicit FakeInstrument(bool takesMidi = true) : takesMidi_(takesMidi) {}

  std::vector<Event> events() const {
    std::lock_guard g(mutex_);
    return events_;
  }
  // The three bytes of each event, for comparing with expected messages.
  std::vector<std::array<std::uint8_t, 3>> messages() const {
    std::vector<std::array<std::uint8_t, 3>> out;
    // at() throws for an event shorter than three bytes, and longer events are cut to their first
    // three.
    for (const auto& e : events()) out.push_back({e.bytes.at(0), e.bytes.at(1), e.bytes.at(2)});
    return out;
  }
  void clear() {
    std::lock_guard g(mutex_);
    events_.clear();
  }

  std::optional<platform::au::MidiEventBlock> scheduleMidiEventBlock() override {
    if (!takesMidi_) return std::nullopt;
    // The block captures this, so it must not be called once the instrument is gone. It may run on
    // another thread, hence the lock, and it copies length bytes because the caller's buffer is
    // not kept.
    return [this](std::int64_t time, std::uint8_t cable, std::size_t length, const std::uint8_t* bytes) {
      std::lock_guard g(mutex_);
      events_.push_back({time, cable, std::vector<std::uint8_t>(bytes, bytes + length)});
    };
  }

  const platform::au::ComponentDescription& componentDescription() const override { return description_; }
  platform::au::BusArray& inputBusses() override { return inputs_; }
  platform::au::BusArray& outputBusses() override { return outputs_; }
  std::uint32_t maximumFramesToRender() const override { return 4096; }
  void setMaximumFramesToRender(std::uint32_t) override {}
  void allocateRenderResources() override {}
  void deallocateRenderResources() override {}
  // Answers false even after allocateRenderResources, since neither call keeps any state.
  bool renderResourcesAllocated() const override { return false; }
  platform::au::RenderBlock renderBlock() override { return {}; }
  std::shared_ptr<platform::au::ParameterTree> parameterTree() override { return nullptr; }
  platform::au::ClassicInstance* classicInstance() override { return nullptr; }
  std::optional<platform::plist::Dictionary> fullState() const override { return std::nullopt; }
  void setFullState(const std::optional<platform::plist::Dictionary>&) override {}
  std::optional<platform::plist::Dictionary> fullStateForDocument() const override { return std::nullopt; }
  void setFullStateForDocument(const std::optional<platform::plist::Dictionary>&) override {}
  // The completion runs at once, on the caller's thread, with no view.
  void requestViewController(platform::au::EditorViewCompletion completion) override { completion(nullptr); }

 private:
  bool takesMidi_;
  platform::au::ComponentDescription description_{};
  platform::au::BusArray inputs_;
  platform::au::BusArray outputs_;
  // Mutable so that the const events() can still lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace vorlane::testing
