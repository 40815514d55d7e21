/*
 * Registry of simulated audio units. registerSimComponent wraps a unit maker in a factory whose
 * completion follows a SimInstantiation plan. That plan can deliver at once, on a new detached
 * thread, on a queue after an optional delay, or never, and the delivery can carry an error, no
 * unit or a new unit. registerDefaultSimComponents adds the pitch correctors, pads, gain effect
 * and curves learner. ComponentRegistry::system builds that registry once and returns it on every
 * call.
 */
#include "platform/sim/au/au_sim_components.h"

#include <thread>

#include "platform/sim/au/au_curves_learner.h"
#include "platform/sim/au/au_gain_effect.h"
#include "platform/sim/au/au_pad_instrument.h"
#include "platform/sim/au/au_pitch_corrector.h"
#include "platform/thread_name.h"

namespace vorlane::platform::sim {

void registerSimComponent(au::ComponentRegistry& registry, au::Component component, SimUnitMaker make,
                          SimInstantiation how) {
  // The maker and plan are copied into the factory, so every instantiation request follows the
  // same plan.
  auto factory = [make = std::move(make), how](const au::ComponentDescription& description,
                                              au::InstantiateCompletion completion) {
    // The completion is dropped without being called, so the caller waits forever.
    if (how.neverCompletes) return;
    // The delivery holds no reference to its queue, so pending work never keeps the queue alive.
    auto deliver = [make, nothing = how.deliversNothing, error = how.error, description,
                    completion = std::move(completion)] {
      // A no-unit delivery takes precedence over a configured error, and a unit is built only when
      // neither is set.
      if (nothing) return completion(nullptr, std::nullopt);
      if (error) return completion(nullptr, error);
      completion(make(description), std::nullopt);
    };
    switch (how.delivery) {
      case SimInstantiation::Delivery::callingThread:
        deliver();
        break;
      case SimInstantiation::Delivery::newThread:
        // The completion then runs on this detached thread, not on the caller's.
        std::thread([deliver = std::move(deliver)] {
          nameThisThread("vl-au-deliver");
          deliver();
        }).detach();
        break;
      case SimInstantiation::Delivery::queue:
        if (how.delay > Duration::zero())
          how.queue->asyncAfter(how.delay, std::move(deliver));
        else
          how.queue->async(std::move(deliver));
        break;
    }
  };
  registry.add(std::move(component), std::move(factory));
}

void registerDefaultSimComponents(au::ComponentRegistry& registry, DefaultSimComponentOptions options) {
  // Registers a pitch corrector with a fixed channel count. Every tune registration ignores the
  // key when options.tuneIgnoresKey is set.
  const auto tune = [&](const char* name, au::FourCC subtype, uint32_t channels) {
    registerSimComponent(registry,
                         {name, kSimManufacturerName, {au::kTypeEffect, subtype, kSimManufacturer, 0, 0}},
                         [channels, corrects = !options.tuneIgnoresKey](const au::ComponentDescription& d) {
                           return std::make_shared<SimPitchCorrector>(d, channels, corrects);
                         });
  };
  // Pads are music devices made with the instrument's own defaults: no input bus and MIDI on.
  const auto pad = [&](const char* name, au::FourCC subtype) {
    registerSimComponent(registry,
                         {name, kSimManufacturerName, {au::kTypeMusicDevice, subtype, kSimManufacturer, 0, 0}},
                         [](const au::ComponentDescription& d) { return std::make_shared<SimPadInstrument>(d); });
  };
  // Each name is registered as a mono (1 channel) and a stereo (2 channel) subtype, and all four
  // tune entries build the same unit.
  tune("Sim Tune (m)", kSimTuneMonoSubtype, 1);
  tune("Sim Tune (s)", kSimTuneStereoSubtype, 2);
  tune("Waves Tune Real-Time (m)", kSimTuneStandInMonoSubtype, 1);
  tune("Waves Tune Real-Time (s)", kSimTuneStandInStereoSubtype, 2);
  pad("Sim Pad", kSimPadSubtype);
  pad("Equator2", kSimPadStandInSubtype);
  registerSimComponent(registry,
                       {"Sim Gain", kSimManufacturerName, {au::kTypeEffect, kSimGainSubtype, kSimManufacturer, 0, 0}},
                       [](const au::ComponentDescription& d) { return std::make_shared<SimGainEffect>(d); });
  // The curves learner registers itself into the same registry.
  registerSimCurvesLearner(registry);
}

}  // namespace vorlane::platform::sim

namespace vorlane::platform::au {

ComponentRegistry& ComponentRegistry::system() {
  // Built on first call with default options; initialising a function-local static is thread-safe
  // in C++11 and later, so concurrent first calls register once.
  static ComponentRegistry* registry = [] {
    auto* r = new ComponentRegistry;  // lives for the whole process
    sim::registerDefaultSimComponents(*r);
    return r;
  }();
  return *registry;
}

}  // namespace vorlane::platform::au
