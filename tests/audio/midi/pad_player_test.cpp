/*
 * Unit tests for PadPlayer against a FakeInstrument that records each message. The player runs on
 * a main queue pumped by the test with a manual clock, so the scheduled warm-up re-press fires
 * only inside advance(). The tests cover the chord notes(), note-ons and logging on play, dropping
 * of out-of-range notes and masking of velocity, and the one-shot re-press 5 s after a play. That
 * re-press keeps its deadline on a repeated key, moves on a key change, is cancelled on release
 * and does not keep the player alive. Further tests check a per-message instrument lookup,
 * key-name parsing and the notes text.
 */
#include "audio/midi/pad_player.h"

#include <gtest/gtest.h>

#include <climits>

#include "fake_instrument.h"
#include "platform/log.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testing::FakeInstrument;
using Message = std::array<std::uint8_t, 3>;
using Messages = std::vector<Message>;

// The player on a main queue pumped by the test thread, with a manual clock.
class PadPlayerTest : public ::testing::Test {
 protected:
  std::shared_ptr<PadPlayer> makePlayer(PadVoice voice = {48, 90}) {
    // The instrument is a callable returning the unit. It captures a copy of the shared_ptr, so
    // every lookup yields the same fake.
    return PadPlayer::create([unit = unit] { return unit; }, voice, mainQueue);
  }
  // Moves time on and runs whatever came due on the main queue.
  void advance(platform::Duration d) {
    clock.advance(d);
    // A zero duration runs only tasks already due at the new time; later tasks stay queued.
    mainQueue->runFor(platform::Duration::zero());
  }

  platform::ManualClock clock;
  std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::createPumped("main", clock);
  std::shared_ptr<FakeInstrument> unit = std::make_shared<FakeInstrument>();
  LogCapture logs;
};

// The default 0x5A is 90, the velocity of the default voice {48, 90}.
Messages ons(std::initializer_list<std::uint8_t> notes, std::uint8_t velocity = 0x5A) {
  Messages m;
  for (auto n : notes) m.push_back({0x90, n, velocity});
  return m;
}
Messages offs(std::initializer_list<std::uint8_t> notes) {
  Messages m;
  for (auto n : notes) m.push_back({0x80, n, 0});
  return m;
}
// Concatenation in order, used for expectations of note-offs followed by note-ons.
Messages operator+(Messages a, const Messages& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ChordCase {
  int baseNote;
  int pitchClass;
  std::vector<std::uint8_t> notes;
};

class PadChord : public ::testing::TestWithParam<ChordCase> {};

TEST_P(PadChord, IsRootFifthAndOctaveWithinTheMidiRange) {
  const auto& c = GetParam();
  // No instrument and a queue without the test clock are enough, since notes() only computes.
  auto player = PadPlayer::create(PadPlayer::Instrument{}, {c.baseNote, 90}, platform::DispatchQueue::createPumped("main"));
  EXPECT_EQ(player->notes(c.pitchClass), c.notes) << c.baseNote << " / " << c.pitchClass;
}

// The cases expect root = base plus the pitch class's remainder by 12 with its sign kept, fifth +7
// and octave +12, with notes outside 0..127 dropped. So 48/13 gives 49, 56, 61; 0/-1 gives -1
// (dropped), 6, 11; 116/0 loses 128. INT_MAX and INT_MIN give nothing.
INSTANTIATE_TEST_SUITE_P(Cases, PadChord,
                         ::testing::Values(ChordCase{48, 0, {48, 55, 60}}, ChordCase{48, 11, {59, 66, 71}},
                                           ChordCase{48, 13, {49, 56, 61}}, ChordCase{120, 5, {125}},
                                           ChordCase{116, 0, {116, 123}}, ChordCase{0, -1, {6, 11}},
                                           ChordCase{-12, 0, {0}}, ChordCase{-20, 0, {}},
                                           ChordCase{INT_MAX, 11, {}}, ChordCase{INT_MIN, 0, {}}));

TEST_F(PadPlayerTest, PlaySendsTheChordsNoteOnsAndLogsIt) {
  auto player = makePlayer();
  player->play(0);

  EXPECT_EQ(unit->messages(), ons({0x30, 0x37, 0x3C}));
  for (const auto& e : unit->events()) {
    EXPECT_EQ(e.time, platform::au::kEventTimeImmediate);
    EXPECT_EQ(e.cable, 0);
  }
  EXPECT_EQ(player->sounding(), (std::vector<std::uint8_t>{48, 55, 60}));
  EXPECT_EQ(player->currentPitchClass(), 0);
  EXPECT_EQ(logs.lines(), (std::vector<LogLine>{{"Engine", LogLevel::Default, "pad → pitch class 0 (notes 48, 55, 60)"}}));
}

TEST_F(PadPlayerTest, NotesOutsideTheRangeAreDropped) {
  auto player = makePlayer({120, 100});
  player->play(5);
  // 120+5 = 125 is kept; 132 and 137 lie above 127 and are dropped.
  EXPECT_EQ(unit->messages(), ons({125}, 100));
}

TEST_F(PadPlayerTest, AVelocityAboveTheRangeIsMaskedToSevenBits) {
  auto player = makePlayer({48, 0xC0});
  player->play(0);
  // 0xC0 & 0x7F = 0x40.
  EXPECT_EQ(unit->messages(), ons({48, 55, 60}, 0x40));
}

TEST_F(PadPlayerTest, TheChordIsPressedAgainFiveSecondsLaterOnce) {
  auto player = makePlayer();
  player->play(2);
  unit->clear();
  logs.clear();

  // The re-press is due exactly 5 s after play: nothing at 4999 ms, offs then ons at 5000 ms.
  advance(4999ms);
  EXPECT_TRUE(unit->messages().empty());
  advance(1ms);
  EXPECT_EQ(unit->messages(), offs({50, 57, 62}) + ons({50, 57, 62}));
  EXPECT_TRUE(logs.contains("pad warm-up re-press (pitch class 2)"));
  EXPECT_FALSE(player->warmUpPending());

  unit->clear();
  // The re-press is one-shot: another minute brings no second one, and the chord keeps sounding.
  advance(60s);
  EXPECT_TRUE(unit->messages().empty());
  EXPECT_EQ(player->sounding(), (std::vector<std::uint8_t>{50, 57, 62}));
}

TEST_F(PadPlayerTest, PlayingTheSoundingChordAgainChangesNothing) {
  auto player = makePlayer();
  player->play(2);
  advance(3s);
  // The same pitch class while it sounds sends nothing and does not restart the timer, so the
  // re-press still fires at 3 + 2 = 5 s.
  player->play(2);
  EXPECT_EQ(unit->messages(), ons({50, 57, 62}));

  // The re-press keeps its first deadline.
  unit->clear();
  advance(2s);
  EXPECT_EQ(unit->messages(), offs({50, 57, 62}) + ons({50, 57, 62}));
}

TEST_F(PadPlayerTest, ChangingTheKeyReleasesAndMovesTheRepress) {
  auto player = makePlayer();
  player->play(2);
  advance(2s);
  unit->clear();

  player->play(4);
  // A key change sends the old chord's offs before the new chord's ons.
  EXPECT_EQ(unit->messages(), offs({50, 57, 62}) + ons({52, 59, 64}));
  unit->clear();

  // The new chord was played at 2 s, so its re-press is due at 7 s, not at 5 s.
  advance(3s);  // when the D chord's re-press was due
  EXPECT_TRUE(unit->messages().empty());
  advance(2s);
  EXPECT_EQ(unit->messages(), offs({52, 59, 64}) + ons({52, 59, 64}));
  // The old pitch class's re-press was dropped, not merely delayed.
  EXPECT_FALSE(logs.contains("pad warm-up re-press (pitch class 2)"));
}

TEST_F(PadPlayerTest, ReleasingSendsNoteOffsAndCancelsTheRepress) {
  auto player = makePlayer();
  player->play(7);
  unit->clear();
  advance(1s);

  player->releaseAll();
  EXPECT_EQ(unit->messages(), offs({55, 62, 67}));
  EXPECT_TRUE(player->sounding().empty());
  EXPECT_EQ(player->currentPitchClass(), std::nullopt);
  EXPECT_FALSE(player->warmUpPending());

  unit->clear();
  advance(10s);
  EXPECT_TRUE(unit->messages().empty());

  // A second release is a no-op.
  player->releaseAll();  // nothing sounds: nothing sent
  EXPECT_TRUE(unit->messages().empty());
}

TEST_F(PadPlayerTest, AReleaseThenTheSameKeyStartsAFreshRepress) {
  auto player = makePlayer();
  player->play(0);
  advance(3s);
  player->releaseAll();
  // Replaying at 3 s schedules a fresh re-press at 8 s: nothing at 5 s, offs and ons at 8 s.
  player->play(0);
  unit->clear();
  advance(2s);
  EXPECT_TRUE(unit->messages().empty());
  advance(3s);
  EXPECT_EQ(unit->messages(), offs({48, 55, 60}) + ons({48, 55, 60}));
}

TEST_F(PadPlayerTest, ThePendingRepressDoesNotKeepThePlayerAlive) {
  auto player = makePlayer();
  player->play(0);
  std::weak_ptr<PadPlayer> weak = player;
  // The scheduled task does not own the player: it expires at once, and the task later sends
  // nothing.
  player.reset();
  EXPECT_TRUE(weak.expired());
  unit->clear();
  advance(5s);
  EXPECT_TRUE(unit->messages().empty());
}

TEST_F(PadPlayerTest, WithoutAUnitOrAMidiBlockNothingIsSentButTheStateMoves) {
  // The three cases are no instrument, a lookup returning null, and a fake built with false. 48+9
  // gives 57, 64, 69, and the state and pending re-press still change.
  for (auto source : {PadPlayer::Instrument{}, PadPlayer::Instrument{[] { return nullptr; }},
                      PadPlayer::Instrument{[] { return std::make_shared<FakeInstrument>(false); }}}) {
    auto player = PadPlayer::create(source, {48, 90}, mainQueue);
    player->play(9);
    EXPECT_EQ(player->sounding(), (std::vector<std::uint8_t>{57, 64, 69}));
    EXPECT_EQ(player->currentPitchClass(), 9);
    EXPECT_TRUE(player->warmUpPending());
    player->releaseAll();
    EXPECT_TRUE(player->sounding().empty());
  }
}

TEST_F(PadPlayerTest, TheUnitIsLookedUpForEachMessage) {
  std::shared_ptr<FakeInstrument> current = unit;
  // current is captured by reference, so the swap is seen: the ons went to the first unit, the
  // offs to the reloaded one.
  auto player = PadPlayer::create([&current] { return current; }, {48, 90}, mainQueue);
  player->play(0);
  auto reloaded = std::make_shared<FakeInstrument>();
  current = reloaded;
  player->releaseAll();
  EXPECT_EQ(unit->messages(), ons({48, 55, 60}));
  EXPECT_EQ(reloaded->messages(), offs({48, 55, 60}));
}

struct NameCase {
  const char* name;
  std::optional<int> pitchClass;
};

class PadKeyName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PadKeyName, ReadsItsPitchClass) {
  EXPECT_EQ(PadPlayer::pitchClass(GetParam().name), GetParam().pitchClass) << '"' << GetParam().name << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PadKeyName,
    ::testing::Values(NameCase{" c ", 0}, NameCase{"C#", 1}, NameCase{"C\u266F", 1}, NameCase{"Db", 1},
                      NameCase{"D\u266D", 1}, NameCase{"E#", 5}, NameCase{"Cb", 11}, NameCase{"B#", 0},
                      NameCase{"bb", 10}, NameCase{"c##", 2}, NameCase{"Ebm", 3}, NameCase{"F#m7", 6},
                      NameCase{"G b", 7}, NameCase{"\tA\n", 9}, NameCase{"Cbbb", 9}, NameCase{"B##", 1},
                      NameCase{"H", std::nullopt}, NameCase{"   ", std::nullopt}, NameCase{"", std::nullopt},
                      NameCase{"#C", std::nullopt}, NameCase{"\u266FC", std::nullopt}));

TEST(PadNotesDescription, JoinsTheNumbersWithCommas) {
  // Numbers are joined with ", " and no trailing separator; an empty list gives an empty string.
  EXPECT_EQ(PadPlayer::notesDescription({48, 55, 60}), "48, 55, 60");
  EXPECT_EQ(PadPlayer::notesDescription({125}), "125");
  EXPECT_EQ(PadPlayer::notesDescription({}), "");
}

}  // namespace
}  // namespace vorlane
