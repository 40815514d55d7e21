/*
 * UnitOnlyHardware serves an engine from the AudioHardware side: every device, property and IOProc
 * call fails with one status, and component lookup reports a single component. newOutputUnit then
 * builds a fresh Unit from the stored constructor argument. CallbackUnit is a base such a Unit can
 * derive from: it accepts the engine's setup calls and keeps the render callback. A test reaches
 * that callback through the hardware's `unit` pointer and calls it to render by hand. A Unit still
 * decides what its input pull answers.
 */
#pragma once

// Audio hardware with no devices and nothing but one output unit, of the type the test
// gives: for driving an engine's render callback by hand. Every other call fails with
// 'unop'. Free of the test framework, so benchmarks use it too.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/audio/hardware.h"

namespace vorlane::testing {

// An output unit that keeps the render callback it is given and starts and stops
// without a device; what its input pull answers is the subclass's.
class CallbackUnit : public platform::audio::OutputUnit {
 public:
  platform::audio::OSStatus setProperty(uint32_t property, uint32_t, uint32_t,
                                        const platform::audio::UnitPropertyValue& value) override {
    // Only the render-callback property is kept; any other property is accepted and dropped with
    // kNoErr. std::get throws if that property arrives holding another alternative.
    if (property == platform::audio::kUnitPropertySetRenderCallback)
      callback = std::get<platform::audio::RenderCallback>(value);
    return platform::audio::kNoErr;
  }
  // Lifecycle calls all succeed with no device behind them, so an engine's initialize/start/stop
  // sequence runs through.
  platform::audio::OSStatus initialize() override { return platform::audio::kNoErr; }
  platform::audio::OSStatus uninitialize() override { return platform::audio::kNoErr; }
  platform::audio::OSStatus start() override { return platform::audio::kNoErr; }
  platform::audio::OSStatus stop() override { return platform::audio::kNoErr; }
  // Empty until setProperty stores one.
  platform::audio::RenderCallback callback;
};

// Unit must be constructible from the Argument given and derive from OutputUnit, or newOutputUnit
// cannot hand it out as one.
template <typename Unit>
class UnitOnlyHardware final : public platform::audio::AudioHardware {
  using ObjectID = platform::audio::ObjectID;
  using Address = platform::audio::PropertyAddress;
  using Status = platform::audio::OSStatus;

 public:
  // Each unit made is `Unit(argument)`.
  template <typename Argument>
  explicit UnitOnlyHardware(Argument argument)
      : make_([argument] { return std::make_unique<Unit>(argument); }) {}
  // The unit made last.
  Unit* unit = nullptr;

  // Each read fails the same way, so the engine sees no devices, streams or properties at all.
  platform::audio::Read<std::vector<ObjectID>> objectList(ObjectID, const Address&) override {
    return fail<std::vector<ObjectID>>();
  }
  platform::audio::Read<std::string> stringProperty(ObjectID, const Address&) override { return fail<std::string>(); }
  platform::audio::Read<uint32_t> uint32Property(ObjectID, const Address&) override { return fail<uint32_t>(); }
  platform::audio::Read<double> float64Property(ObjectID, const Address&) override { return fail<double>(); }
  platform::audio::Read<std::vector<uint32_t>> streamConfiguration(ObjectID, const Address&) override {
    return fail<std::vector<uint32_t>>();
  }
  Status setUInt32Property(ObjectID, const Address&, uint32_t) override { return kFail; }
  platform::audio::Read<platform::audio::ListenerID> addPropertyListener(ObjectID, const Address&,
                                                                         std::shared_ptr<platform::DispatchQueue>,
                                                                         platform::audio::PropertyListener) override {
    return fail<platform::audio::ListenerID>();
  }
  Status removePropertyListener(ObjectID, const Address&, platform::audio::ListenerID) override { return kFail; }
  platform::audio::Read<ObjectID> createAggregateDevice(const platform::plist::Dictionary&) override {
    return fail<ObjectID>();
  }
  Status destroyAggregateDevice(ObjectID) override { return kFail; }
  platform::audio::Read<platform::audio::IOProcID> createIOProc(ObjectID, platform::audio::IOProc) override {
    return fail<platform::audio::IOProcID>();
  }
  Status startDevice(ObjectID, platform::audio::IOProcID) override { return kFail; }
  Status stopDevice(ObjectID, platform::audio::IOProcID) override { return kFail; }
  Status destroyIOProc(ObjectID, platform::audio::IOProcID) override { return kFail; }
  std::optional<platform::audio::ComponentID> findComponent(platform::audio::ComponentID previous,
                                                            const platform::audio::ComponentDescription&) override {
    // The first search (previous 0) yields id 1. Any later search yields nothing, so a loop over
    // matches stops after one component.
    return previous == 0 ? std::optional<platform::audio::ComponentID>(1) : std::nullopt;
  }
  Status newOutputUnit(platform::audio::ComponentID, std::unique_ptr<platform::audio::OutputUnit>& instance) override {
    // `unit` does not own the new instance. It stays valid only while the caller holds `instance`,
    // and each call moves it to the newest unit.
    auto made = make_();
    unit = made.get();
    instance = std::move(made);
    return platform::audio::kNoErr;
  }

 private:
  // One status for every refused call, built from the four-character code.
  static constexpr Status kFail = platform::audio::statusCode("unop");
  template <typename T>
  static platform::audio::Read<T> fail() {
    return platform::audio::Read<T>::failure(kFail);
  }
  // Holds a copy of the constructor argument, so each unit made gets its own copy of the same
  // value.
  std::function<std::unique_ptr<Unit>()> make_;
};

}  // namespace vorlane::testing
