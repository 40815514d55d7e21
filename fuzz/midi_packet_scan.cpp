// Scans arbitrary packet bytes for note-ons: every event found must be a real
// note-on (data bytes only, velocity above 0) that appears in the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "audio/midi/midi_input_router.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto events = vorlane::MidiInputRouter::scanNoteOns(bytes, 1.0);
  if (events.size() > size / 3) std::abort();
  std::size_t from = 0;
  for (const auto& e : events) {
    if (e.note >= 0x80 || e.velocity == 0 || e.velocity >= 0x80 || e.channel > 15) std::abort();
    // Each event is a status 0x9n, note, velocity run after the previous one.
    bool found = false;
    for (; from + 2 < size && !found; ++from)
      found = bytes[from] == (0x90 | e.channel) && bytes[from + 1] == e.note && bytes[from + 2] == e.velocity;
    if (!found) std::abort();
    from += 2;
  }
  return 0;
}
