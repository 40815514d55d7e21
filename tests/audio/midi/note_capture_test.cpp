/*
 * Table-driven checks of MidiInputRouter::scanNoteOns, which turns one packet's bytes and a time
 * into NoteEvents. Each CaptureCase pairs raw bytes with the notes expected, all stamped at 5. The
 * cases cover velocity-zero releases, the channel nibble, absent running status, truncated
 * messages, other message kinds skipped by their length, system exclusive, stray data, and status
 * bytes that cut a message short. Case labels are turned into test names by the lambda at the end.
 */
#include <gtest/gtest.h>

#include "audio/midi/midi_input_router.h"

namespace vorlane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Note = MidiInputRouter::NoteEvent;

struct CaptureCase {
  const char* what;
  Bytes bytes;
  // Fields run note, velocity, channel, time; 0x9F gives channel 15.
  std::vector<Note> expected;  // at = 5
};

class NoteCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(NoteCapture, FindsTheNoteOnsOfOnePacket) {
  const auto& c = GetParam();
  // The label is streamed so a failure names its case.
  EXPECT_EQ(MidiInputRouter::scanNoteOns(c.bytes, 5.0), c.expected) << c.what;
}

// Worked case: in {0xC0, 0x05, 0x91, 0x3C, 0x40} the program change consumes two bytes, so 0x91
// starts a note-on on channel 1 with note 0x3C and velocity 0x40.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteCapture,
    ::testing::Values(
        CaptureCase{"note-on", {0x90, 0x3C, 0x64}, {{0x3C, 0x64, 0, 5}}},
        CaptureCase{"velocity 0 is a release", {0x90, 0x3C, 0x00}, {}},
        CaptureCase{"channel 16", {0x9F, 0x7F, 0x01}, {{0x7F, 0x01, 15, 5}}},
        CaptureCase{"no running status", {0x90, 0x3C, 0x64, 0x3E, 0x50}, {{0x3C, 0x64, 0, 5}}},
        CaptureCase{"ends after the note", {0x90, 0x3C}, {}},
        CaptureCase{"ends after the status", {0x90}, {}},
        CaptureCase{"note-off then note-on", {0x80, 0x3C, 0x40, 0x91, 0x40, 0x7F}, {{0x40, 0x7F, 1, 5}}},
        CaptureCase{"program change takes two", {0xC0, 0x05, 0x91, 0x3C, 0x40}, {{0x3C, 0x40, 1, 5}}},
        CaptureCase{"channel pressure takes two", {0xD0, 0x40, 0x91, 0x3C, 0x40}, {{0x3C, 0x40, 1, 5}}},
        CaptureCase{"pitch bend takes three", {0xE0, 0x00, 0x40, 0x91, 0x3C, 0x40}, {{0x3C, 0x40, 1, 5}}},
        CaptureCase{"control change takes three", {0xB3, 0x07, 0x64, 0x90, 0x30, 0x10}, {{0x30, 0x10, 0, 5}}},
        CaptureCase{"poly pressure takes three", {0xA0, 0x3C, 0x10, 0x90, 0x30, 0x10}, {{0x30, 0x10, 0, 5}}},
        CaptureCase{"system exclusive stepped over",
                    {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x90, 0x3C, 0x40},
                    {{0x3C, 0x40, 0, 5}}},
        CaptureCase{"stray data first", {0x3C, 0x40, 0x92, 0x3C, 0x40}, {{0x3C, 0x40, 2, 5}}},
        CaptureCase{"two note-ons", {0x90, 0x3C, 0x40, 0x90, 0x40, 0x41}, {{0x3C, 0x40, 0, 5}, {0x40, 0x41, 0, 5}}},
        // A status byte where a data byte belongs is never taken as note or velocity;
        // the message it interrupts is dropped and the walk resumes at that byte.
        CaptureCase{"status where the note belongs", {0x90, 0x90, 0x3C, 0x40}, {{0x3C, 0x40, 0, 5}}},
        CaptureCase{"status where the velocity belongs", {0x90, 0x3C, 0x91, 0x3E, 0x40}, {{0x3E, 0x40, 1, 5}}},
        CaptureCase{"note-off as velocity", {0x90, 0x3C, 0x80, 0x3C, 0x40}, {}},
        CaptureCase{"clock byte as velocity", {0x90, 0x3C, 0xF8}, {}},
        CaptureCase{"note-on inside a short note-off", {0x80, 0x3C, 0x90, 0x3E, 0x40}, {{0x3E, 0x40, 0, 5}}},
        CaptureCase{"note-on inside a short program change", {0xC0, 0x90, 0x3E, 0x40}, {{0x3E, 0x40, 0, 5}}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and '_', so every other character becomes '_':
      // "velocity 0 is a release" becomes velocity_0_is_a_release. The cast avoids passing a
      // negative char to isalnum, which is undefined. Labels must stay distinct after this
      // mapping.
      std::string name = info.param.what;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace vorlane
