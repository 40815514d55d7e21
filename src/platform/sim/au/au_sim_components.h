#pragma once

// Registers simulated units in a component registry, with knobs for how their
// instantiation completes; and the plug-ins installed on the default machine.

#include <functional>
#include <memory>
#include <optional>

#include "platform/au/component_registry.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/sim/au/au_sim_unit.h"

namespace vorlane::platform::sim {

struct SimInstantiation {
  enum class Delivery {
    callingThread,  // the completion runs inside the instantiate call
    newThread,      // on a thread of its own
    queue,          // on `queue` (for example a pumped main queue), after `delay` on its clock
  };
  Delivery delivery = Delivery::callingThread;
  std::shared_ptr<DispatchQueue> queue;
  Duration delay{0};
  // The completion reports this error instead of a unit.
  std::optional<au::Error> error;
  // Neither a unit nor an error: the completion gets neither.
  bool deliversNothing = false;
  // The completion never runs.
  bool neverCompletes = false;
};

using SimUnitMaker = std::function<std::shared_ptr<au::AudioUnit>(const au::ComponentDescription&)>;

// Adds a component whose instances `make` builds, delivered as `how` says.
void registerSimComponent(au::ComponentRegistry& registry, au::Component component, SimUnitMaker make,
                          SimInstantiation how = {});

// The four-character codes of the default machine's plug-ins.
constexpr au::FourCC kSimManufacturer = au::fourCC("Vrln");
constexpr au::FourCC kSimTuneMonoSubtype = au::fourCC("tunm");
constexpr au::FourCC kSimTuneStereoSubtype = au::fourCC("tuns");
constexpr au::FourCC kSimPadSubtype = au::fourCC("padi");
constexpr au::FourCC kSimGainSubtype = au::fourCC("gain");
// The stand-ins under the names of the plug-ins the program drives by default.
constexpr au::FourCC kSimTuneStandInMonoSubtype = au::fourCC("wtrm");
constexpr au::FourCC kSimTuneStandInStereoSubtype = au::fourCC("wtrs");
constexpr au::FourCC kSimPadStandInSubtype = au::fourCC("eqt2");
// Every simulated plug-in shows this maker, so no listing passes one off as the product it stands in for.
inline constexpr const char* kSimManufacturerName = "Vorlane Sim";

struct DefaultSimComponentOptions {
  // The pitch correctors keep their parameters but never move the pitch.
  bool tuneIgnoresKey = false;
};

// The plug-ins installed on the default machine: "Sim Tune (m)", "Sim Tune (s)",
// "Sim Pad", "Sim Gain" and "Curves AQ (m)"; and the same pitch corrector as
// "Waves Tune Real-Time (m)" and "(s)" and the same pad as "Equator2", the names the
// program drives by default.
void registerDefaultSimComponents(au::ComponentRegistry& registry, DefaultSimComponentOptions options = {});

}  // namespace vorlane::platform::sim
