#pragma once

#include "platform/sim/audio/sim_machine.h"

namespace vorlane::platform::sim {

// Fills a machine with the devices the program sees on Linux: a 32×32 network
// console at 48 kHz, a 2×2 USB interface and an output-only device, all plainly
// named as simulated. Their first inputs carry a steady tone so that meters and
// pitch tools have something to show.
void addDefaultDevices(SimMachine& machine);

}  // namespace vorlane::platform::sim
