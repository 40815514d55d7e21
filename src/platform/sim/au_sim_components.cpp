/*
 * Registers simulated components in a component registry. registerSimComponent wraps a unit maker
 * in a factory that, as SimInstantiation says, completes at once, on a detached thread, or on a
 * queue after an optional delay. That completion carries a unit, an error, or neither, or it never
 * comes. registerDefaultSimComponents adds the pitch correctors, the pad, the gain effect and the
 * curves learner. ComponentRegistry::system builds the process-wide registry with them on first
 * use.
 */
#include "platform/sim/au_sim_components.h"

#include <thread>

#include "platform/sim/au_curves_learner.h"
#include "platform/sim/au_gain_effect.h"
#include "platform/sim/au_pad_instrument.h"
#include "platform/sim/au_pitch_corrector.h"

namespace vorlane::platform::sim {

void registerSimComponent(au::ComponentRegistry& registry, au::Component component, SimUnitMaker make,
                          SimInstantiation how) {
  auto factory = [make = std::move(make), how](const au::ComponentDescription& description,
                                              au::InstantiateCompletion completion) {
    // The completion is dropped uncalled, so a caller waiting on it waits forever.
    if (how.neverCompletes) return;
    // The delivery holds no reference to its queue, so pending work never keeps the queue alive.
    auto deliver = [make, nothing = how.deliversNothing, error = how.error, description,
                    completion = std::move(completion)] {
      // deliversNothing is checked before the error, so it wins when both are set.
      if (nothing) return completion(nullptr, std::nullopt);
      if (error) return completion(nullptr, error);
      // The unit is built only at delivery, on whichever thread delivers.
      completion(make(description), std::nullopt);
    };
    switch (how.delivery) {
      case SimInstantiation::Delivery::callingThread:
        deliver();
        break;
      case SimInstantiation::Delivery::newThread:
        // The thread is detached, so nothing waits for it, and the completion may run after the
        // instantiate call has returned.
        std::thread(std::move(deliver)).detach();
        break;
      case SimInstantiation::Delivery::queue:
        // A zero delay queues the work at once rather than going through asyncAfter.
        if (how.delay > Duration::zero())
          how.queue->asyncAfter(how.delay, std::move(deliver));
        else
          how.queue->async(std::move(deliver));
        break;
    }
  };
  registry.add(std::move(component), std::move(factory));
}

void registerDefaultSimComponents(au::ComponentRegistry& registry) {
  // Captures the registry by reference; it is used only within this call.
  const auto tune = [&](const char* name, au::FourCC subtype, uint32_t channels) {
    registerSimComponent(registry, {name, "Vorlane Sim", {au::kTypeEffect, subtype, kSimManufacturer, 0, 0}},
                         [channels](const au::ComponentDescription& d) {
                           return std::make_shared<SimPitchCorrector>(d, channels);
                         });
  };
  tune("Sim Tune (m)", kSimTuneMonoSubtype, 1);
  tune("Sim Tune (s)", kSimTuneStereoSubtype, 2);
  registerSimComponent(registry,
                       {"Sim Pad", "Vorlane Sim", {au::kTypeMusicDevice, kSimPadSubtype, kSimManufacturer, 0, 0}},
                       [](const au::ComponentDescription& d) { return std::make_shared<SimPadInstrument>(d); });
  registerSimComponent(registry,
                       {"Sim Gain", "Vorlane Sim", {au::kTypeEffect, kSimGainSubtype, kSimManufacturer, 0, 0}},
                       [](const au::ComponentDescription& d) { return std::make_shared<SimGainEffect>(d); });
  registerSimCurvesLearner(registry);
}

}  // namespace vorlane::platform::sim

namespace vorlane::platform::au {

ComponentRegistry& ComponentRegistry::system() {
  // A function-local static is initialized once even under concurrent first calls, so the defaults
  // are registered exactly once.
  static ComponentRegistry* registry = [] {
    auto* r = new ComponentRegistry;  // lives for the whole process
    sim::registerDefaultSimComponents(*r);
    return r;
  }();
  return *registry;
}

}  // namespace vorlane::platform::au
