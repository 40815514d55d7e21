#include "platform/midi/midi_system.h"
#include "platform/sim/midi/midi_sim_system.h"

namespace vorlane::platform::midi {

// The MIDI sources of the simulated machine the shipped program sees: a keyboard and
// a pad controller, named so that nobody takes them for real hardware.
MidiSystem& MidiSystem::shared() {
  // Never destroyed: its MIDI thread may still be delivering while the process exits.
  static sim::SimMidiSystem* const system = [] {
    auto* s = new sim::SimMidiSystem();
    s->addSource({.name = "Sim Keyboard", .uniqueID = 0x53694B01});
    s->addSource({.name = "Sim Pad Controller", .uniqueID = 0x53695002});
    return s;
  }();
  return *system;
}

}  // namespace vorlane::platform::midi
