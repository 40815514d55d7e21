#pragma once

// A unit with nothing but its two states, settable by the test, recording which of
// them the host set.

#include <mutex>
#include <optional>
#include <string>

#include "platform/au/audio_unit.h"

namespace vorlane::testing {

class StateOnlyUnit final : public platform::au::AudioUnit {
 public:
  using Dictionary = platform::plist::Dictionary;

  // Replaces both states; nullopt means the unit offers no state of that kind. The record of the
  // last setter is left as it was.
  void setStates(std::optional<Dictionary> document, std::optional<Dictionary> full) {
    std::lock_guard l(m_);
    document_ = std::move(document);
    full_ = std::move(full);
  }
  // Which setter ran last: "fullState", "fullStateForDocument" or "".
  std::string lastSetter() const {
    std::lock_guard l(m_);
    return lastSetter_;
  }
  std::optional<Dictionary> lastSet() const {
    std::lock_guard l(m_);
    return lastSet_;
  }

  std::optional<Dictionary> fullState() const override {
    std::lock_guard l(m_);
    return full_;
  }
  // Records the call but leaves full_ unchanged, so fullState still returns what setStates stored.
  void setFullState(const std::optional<Dictionary>& state) override {
    std::lock_guard l(m_);
    lastSetter_ = "fullState";
    lastSet_ = state;
  }
  std::optional<Dictionary> fullStateForDocument() const override {
    std::lock_guard l(m_);
    return document_;
  }
  // Like setFullState, it only records; document_ keeps the value from setStates.
  void setFullStateForDocument(const std::optional<Dictionary>& state) override {
    std::lock_guard l(m_);
    lastSetter_ = "fullStateForDocument";
    lastSet_ = state;
  }

  const platform::au::ComponentDescription& componentDescription() const override { return description_; }
  platform::au::BusArray& inputBusses() override { return inputs_; }
  platform::au::BusArray& outputBusses() override { return outputs_; }
  uint32_t maximumFramesToRender() const override { return 4096; }
  void setMaximumFramesToRender(uint32_t) override {}
  void allocateRenderResources() override {}
  void deallocateRenderResources() override {}
  bool renderResourcesAllocated() const override { return false; }
  platform::au::RenderBlock renderBlock() override { return {}; }
  std::optional<platform::au::MidiEventBlock> scheduleMidiEventBlock() override { return std::nullopt; }
  std::shared_ptr<platform::au::ParameterTree> parameterTree() override { return nullptr; }
  platform::au::ClassicInstance* classicInstance() override { return nullptr; }
  // The completion runs synchronously on the caller's thread with no view.
  void requestViewController(platform::au::EditorViewCompletion completion) override { completion(nullptr); }

 private:
  // mutable so the const getters can lock it.
  mutable std::mutex m_;
  std::optional<Dictionary> document_, full_;
  std::string lastSetter_;
  std::optional<Dictionary> lastSet_;
  platform::au::ComponentDescription description_;
  platform::au::BusArray inputs_, outputs_;
};

}  // namespace vorlane::testing
