// The pad player on a chain's plug-in host holding the simulated pad instrument.
#include <gtest/gtest.h>

#include "audio/midi/pad_player.h"
#include "audio/plugins/plugin_host.h"
#include "platform/sim/au/au_pad_instrument.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A PluginHost holding a SimPadInstrument. Whatever MIDI the player sends through the host is
// recorded by the unit and can be rendered.
class PadPlayerOnInstrument : public ::testing::Test {
 protected:
  void SetUp() override {
    host->attach(unit, "Sim Pad");
    // Render resources are allocated so that voicesAfterOneBlock can call the host's render block.
    unit->allocateRenderResources();
  }
  std::vector<Bytes> received() const {
    std::vector<Bytes> out;
    for (const auto& m : unit->receivedMidi()) {
      // Each message is checked as it is copied, so every call to received() also asserts
      // immediate timing and cable 0.
      EXPECT_EQ(m.eventSampleTime, platform::au::kEventTimeImmediate);
      EXPECT_EQ(m.cable, 0);
      out.push_back(m.bytes);
    }
    return out;
  }
  int voicesAfterOneBlock() {
    // Two channels of 512 frames, matching the frame count passed to the render block below.
    platform::au::OwnedBufferList out(2, 512);
    out.reset(512);
    platform::au::RenderActionFlags flags = 0;
    platform::au::AudioTimeStamp ts;
    // One block is rendered and a zero status is expected. Voices are counted afterwards, so the
    // test sees what the unit did with the notes, not only what it received.
    EXPECT_EQ((*host->renderBlock())(flags, ts, 512, 0, out.list(), nullptr), 0);
    return unit->activeVoices();
  }

  platform::ManualClock clock;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("main", clock);
  std::shared_ptr<PluginHost> host =
      std::make_shared<PluginHost>(PluginHost::Environment{.clock = &clock, .mainQueue = mainQueue});
  std::shared_ptr<platform::sim::SimPadInstrument> unit = std::make_shared<platform::sim::SimPadInstrument>(
      platform::au::ComponentDescription{.type = platform::au::kTypeMusicDevice});
};

TEST_F(PadPlayerOnInstrument, TheInstrumentHearsTheChordItsRepressAndItsRelease) {
  // Base 48, velocity 90: pitch class 0 gives root 48, fifth 55 and octave 60.
  auto player = PadPlayer::create(host, PadVoice{48, 90}, mainQueue);
  player->play(0);
  EXPECT_EQ(received(), (std::vector<Bytes>{{0x90, 48, 90}, {0x90, 55, 90}, {0x90, 60, 90}}));
  // Three distinct notes sound as three voices.
  EXPECT_EQ(voicesAfterOneBlock(), 3);

  // Moving 5 s on and pumping the queue fires the warm-up re-press: three note-offs, then the same
  // three note-ons. releaseAll then adds three more note-offs, twelve messages in all, with
  // velocity 0 on each off.
  clock.advance(5s);
  mainQueue->runFor(platform::Duration::zero());
  player->releaseAll();
  EXPECT_EQ(received(), (std::vector<Bytes>{{0x90, 48, 90},
                                            {0x90, 55, 90},
                                            {0x90, 60, 90},
                                            {0x80, 48, 0},
                                            {0x80, 55, 0},
                                            {0x80, 60, 0},
                                            {0x90, 48, 90},
                                            {0x90, 55, 90},
                                            {0x90, 60, 90},
                                            {0x80, 48, 0},
                                            {0x80, 55, 0},
                                            {0x80, 60, 0}}));
}

TEST_F(PadPlayerOnInstrument, AfterTheHostUnloadsNothingMoreReachesTheUnit) {
  auto player = PadPlayer::create(host, PadVoice{48, 90}, mainQueue);
  player->play(4);
  host->unload();  // sends its own all-notes-off
  // The host's own all-notes-off is already counted in before, so only what the player sends after
  // unloading is measured.
  const auto before = unit->receivedMidi().size();
  player->releaseAll();
  EXPECT_EQ(unit->receivedMidi().size(), before);
  // Nothing reaches the unit, yet the player's sounding state is still cleared.
  EXPECT_TRUE(player->sounding().empty());
}

}  // namespace
}  // namespace vorlane
