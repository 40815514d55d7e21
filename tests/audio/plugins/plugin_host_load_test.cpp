/*
 * Exercises how PluginHost loads and unloads units, using simulated components registered per
 * test. Tests drive load, loadComponent or attach, then check the host's name, unit, render block,
 * log text and the kind and message of any thrown HostError. The simulated instantiation can fail,
 * deliver nothing, never complete, or complete later, either on the main queue or on another
 * thread. The manual clock is advanced from queued work or a helper thread to reach the 120-second
 * instantiation timeout. Unload is checked for its MIDI reset burst, for releasing the unit on the
 * main queue, and for taking a cached editor out of its window.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/log.h"
#include "plugin_fixture.h"
#include "support/wait_until.h"

namespace vorlane::testing_plugins {
namespace {

using Kind = PluginHost::HostError::Kind;

class PluginHostLoad : public PluginFixture {
 protected:
  // Loads and returns the error, if any.
  std::optional<PluginHost::HostError> tryLoad(PluginHost& host, const std::string& name, uint32_t outputs = 2,
                                               uint32_t inputs = 2) {
    // Turns a thrown HostError into a value so that case tables can compare kinds; any other
    // exception still propagates. Every load uses 4096 frames at 48000 Hz.
    try {
      host.load(name, outputs, inputs, 4096, 48000);
      return std::nullopt;
    } catch (const PluginHost::HostError& e) {
      return e;
    }
  }
};

TEST_F(PluginHostLoad, LoadsTheFirstMatchingComponentAndLogsIt) {
  sim::registerDefaultSimComponents(registry);
  LogCapture log;
  auto host = makeHost();
  // Two outputs and one input: the output bus gets a stereo standard format and the input bus a
  // mono one.
  EXPECT_FALSE(tryLoad(*host, "Tune", 2, 1));
  EXPECT_EQ(host->name(), "Sim Tune (m)");
  ASSERT_TRUE(host->audioUnit());
  EXPECT_TRUE(host->renderBlock());
  EXPECT_TRUE(host->rawUnit());
  auto& unit = *host->audioUnit();
  EXPECT_EQ(unit.outputBusses()[0].format(), *au::AudioFormat::standard(48000, 2));
  EXPECT_EQ(unit.inputBusses()[0].format(), *au::AudioFormat::standard(48000, 1));
  EXPECT_TRUE(unit.inputBusses()[0].isEnabled());
  EXPECT_EQ(unit.maximumFramesToRender(), 4096u);
  EXPECT_TRUE(unit.renderResourcesAllocated());
  // The log line lists inputs before outputs: 1 in, 2 out.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"plugin loaded — Sim Tune (m) (1 in / 2 out @ 48000 Hz)"});
}

// outputs is the output channel count passed to load; kind and text are what the thrown HostError
// must carry.
struct FailureCase {
  const char* label;
  sim::SimUnitOptions options;
  sim::SimInstantiation how;
  uint32_t outputs;
  Kind kind;
  std::string text;
};

// Starts from default options and applies only the changes f makes.
sim::SimUnitOptions withOptions(std::function<void(sim::SimUnitOptions&)> f) {
  sim::SimUnitOptions o;
  f(o);
  return o;
}

TEST_F(PluginHostLoad, FailuresKeepTheComponentNameAndNoUnit) {
  sim::SimInstantiation failing;
  failing.error = au::Error{-50, "the component refused"};
  sim::SimInstantiation nothing;
  nothing.deliversNothing = true;
  // "no format for the outputs" keeps a unit with an output bus but asks for 0 output channels.
  // Zero channels give no standard format, so it fails with noOutputBus like a unit that has no
  // bus. "neither unit nor error" fails with the bare message "instantiate".
  const std::vector<FailureCase> cases{
      {"no output bus", withOptions([](auto& o) { o.outputBusCount = 0; }), {}, 2, Kind::noOutputBus,
       "\"Unit X\" exposes no output bus"},
      {"no format for the outputs", {}, {}, 0, Kind::noOutputBus, "\"Unit X\" exposes no output bus"},
      {"output format refused", withOptions([](auto& o) { o.refusesOutputFormats = true; }), {}, 2,
       Kind::underlying, "format not supported"},
      {"input format refused", withOptions([](auto& o) { o.refusesInputFormats = true; }), {}, 2,
       Kind::underlying, "format not supported"},
      {"render resources", withOptions([](auto& o) { o.allocateError = au::Error{-10875, "no memory for you"}; }),
       {}, 2, Kind::underlying, "no memory for you"},
      {"instantiation error", {}, failing, 2, Kind::underlying, "the component refused"},
      {"neither unit nor error", {}, nothing, 2, Kind::underlying, "instantiate"},
  };
  for (const auto& c : cases) {
    // A fresh registry per case keeps earlier components out of the search. The lowercase "unit x"
    // still finds "Unit X".
    au::ComponentRegistry fresh;
    sim::registerSimComponent(
        fresh, {"Unit X", "Test", effectDescription("unix")},
        [o = c.options](const au::ComponentDescription& d) { return std::make_shared<sim::SimUnit>(d, o); }, c.how);
    PluginHost host({&fresh, &clock, mainQueue});
    const auto error = tryLoad(host, "unit x", c.outputs, 2);
    ASSERT_TRUE(error) << c.label;
    EXPECT_EQ(error->kind(), c.kind) << c.label;
    EXPECT_EQ(std::string(error->what()), c.text) << c.label;
    // The name comes from the component found before any step can fail, so it survives a failure
    // while the unit and render block end up cleared.
    EXPECT_EQ(host.name(), "Unit X") << c.label;
    EXPECT_FALSE(host.audioUnit()) << c.label;
    EXPECT_FALSE(host.renderBlock()) << c.label;
  }
}

TEST_F(PluginHostLoad, AWantedNameThatMatchesNothingIsNotFound) {
  addUnit("Equator 2", effectDescription("equ2"));
  // An empty wanted name matches nothing. The host name stays empty because no component was
  // found.
  for (const std::string wanted : {"Foo", ""}) {
    auto host = makeHost();
    const auto error = tryLoad(*host, wanted);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::notFound);
    EXPECT_EQ(std::string(error->what()), "no Audio Unit instrument matching \"" + wanted + "\"");
    EXPECT_EQ(host->name(), "");
  }
}

TEST_F(PluginHostLoad, NoInputsLeaveTheInputBusAloneAndAUnitWithoutInputBusStillLoads) {
  addUnit("With Input", effectDescription("with"));
  addUnit("No Input", effectDescription("noin"), withOptions([](auto& o) { o.inputBusCount = 0; }));
  auto host = makeHost();
  // With 0 inputs the input bus is left untouched: disabled, and still at 44100 Hz stereo.
  EXPECT_FALSE(tryLoad(*host, "With Input", 2, 0));
  const auto& bus = host->audioUnit()->inputBusses()[0];
  EXPECT_FALSE(bus.isEnabled());
  EXPECT_EQ(bus.format(), *au::AudioFormat::standard(44100, 2));  // as the unit made it

  // A unit with no input bus at all loads even though 2 inputs are asked for.
  EXPECT_FALSE(tryLoad(*host, "No Input", 2, 2));
  EXPECT_EQ(host->name(), "No Input");
  // An input count with no standard format is skipped silently.
  EXPECT_FALSE(tryLoad(*host, "With Input", 2, 1000));
  EXPECT_FALSE(host->audioUnit()->inputBusses()[0].isEnabled());
}

// The completion never comes: 120 s on the clock, then "instantiate timed out".
TEST_F(PluginHostLoad, InstantiationTimesOutOnTheMainThreadWhileItsQueueKeepsServing) {
  sim::SimInstantiation never;
  never.neverCompletes = true;
  addUnit("Stuck", effectDescription("stck"), {}, never);
  auto host = makeHost();

  int ticks = 0;
  // A repeating 1-second timer on the main queue, used to show that timers fire while load waits.
  auto timer = mainQueue->scheduleTimer(std::chrono::seconds(1), std::chrono::seconds(1), {}, [&] { ++ticks; });
  bool served = false;
  // Time moves only when queued work moves it, so load must pump the main queue while it waits.
  // This block brings the clock to 119 s.
  mainQueue->async([&] {
    served = true;
    clock.advance(std::chrono::seconds(119));
  });
  // This block is due at 100 s, which is already passed, so it runs and adds the last second. That
  // puts the clock at exactly 120 s, where the wait gives up.
  mainQueue->asyncAfter(std::chrono::seconds(100), [&] { clock.advance(std::chrono::seconds(1)); });

  const auto start = clock.now();
  const auto error = tryLoad(*host, "Stuck");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::underlying);
  EXPECT_EQ(std::string(error->what()), "instantiate timed out");
  EXPECT_TRUE(served);
  EXPECT_GE(ticks, 100);  // the timer kept firing through the wait
  // Nothing moves the clock after the 120 s mark, so the elapsed time is exactly the timeout.
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(120));
  EXPECT_EQ(host->name(), "Stuck");
  timer->cancel();
}

TEST_F(PluginHostLoad, InstantiationTimesOutOffTheMainThread) {
  sim::SimInstantiation never;
  never.neverCompletes = true;
  addUnit("Stuck", effectDescription("stck"), {}, never);
  auto host = makeHost();
  std::optional<PluginHost::HostError> error;
  std::atomic<bool> finished{false};
  // A loader on a plain thread; here the host waits on the clock and does not pump the main queue.
  std::thread loader([&] {
    error = tryLoad(*host, "Stuck");
    finished = true;
  });
  // 119 s are not enough; 120 s are.
  clock.advance(std::chrono::seconds(119));
  // Yields give the loader a chance to finish early; it must not, because 119 s is short of the
  // timeout.
  for (int i = 0; i < 50 && !finished; ++i) std::this_thread::yield();
  EXPECT_FALSE(finished);
  // Each poll that finds the loader still waiting adds 500 ms. From 119 s, two such steps reach
  // 120 s.
  const auto finishedAsTimePasses = [&] {
    if (finished) return true;
    clock.advance(std::chrono::milliseconds(500));
    return false;
  };
  EXPECT_TRUE(WAIT_UNTIL(finishedAsTimePasses()));
  loader.join();
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()), "instantiate timed out");
}

TEST_F(PluginHostLoad, ACompletionDeliveredOnTheMainQueueArrivesWhileTheMainThreadWaits) {
  sim::SimInstantiation onMain;
  onMain.delivery = sim::SimInstantiation::Delivery::queue;
  onMain.queue = mainQueue;
  onMain.delay = std::chrono::seconds(30);
  addUnit("Slow", effectDescription("slow"), {}, onMain);
  // The completion is due 30 s after instantiation starts, and only this queued block moves the
  // clock that far. The main thread must therefore serve its queue while it waits, or neither
  // block would run.
  mainQueue->async([&] { clock.advance(std::chrono::seconds(30)); });
  auto host = makeHost();
  EXPECT_FALSE(tryLoad(*host, "Slow"));
  EXPECT_TRUE(host->audioUnit());
}

TEST_F(PluginHostLoad, ACompletionFromAnotherThreadIsTaken) {
  sim::SimInstantiation elsewhere;
  elsewhere.delivery = sim::SimInstantiation::Delivery::newThread;
  addUnit("Threaded", effectDescription("thrd"), {}, elsewhere);
  // On the main thread (the pumped queue must be woken) and off it.
  auto host = makeHost();
  EXPECT_FALSE(tryLoad(*host, "Threaded"));
  EXPECT_TRUE(host->audioUnit());
  // The same component also loads from a plain thread.
  std::thread([&] {
    auto other = makeHost();
    EXPECT_FALSE(tryLoad(*other, "Threaded"));
    EXPECT_TRUE(other->audioUnit());
  }).join();
}

TEST_F(PluginHostLoad, UnloadSendsAllNotesOffBeforeReleasingRenderResources) {
  sim::registerDefaultSimComponents(registry);
  auto host = makeHost();
  ASSERT_FALSE(tryLoad(*host, "Sim Pad", 2, 0));
  const auto unit = simUnit(*host);
  host->unload();
  const auto midi = unit->receivedMidi();
  // 48 messages: 16 MIDI channels, each sent control changes (status 0xB0 plus the channel) for
  // controllers 64, 120 and 123 with value 0, in that order. Example: index 5 is channel 5 / 3 = 1
  // and controller 123 (5 % 3 = 2).
  ASSERT_EQ(midi.size(), 48u);
  for (size_t i = 0; i < midi.size(); ++i) {
    const uint8_t controllers[3] = {64, 120, 123};
    EXPECT_EQ(midi[i].bytes, (std::vector<uint8_t>{uint8_t(0xB0 + i / 3), controllers[i % 3], 0})) << i;
    EXPECT_EQ(midi[i].eventSampleTime, au::kEventTimeImmediate);
    EXPECT_EQ(midi[i].cable, 0);
    // Each message arrived while render resources were still allocated, so the burst goes out
    // before deallocation.
    EXPECT_TRUE(midi[i].renderResourcesAllocated) << i;
  }
  EXPECT_FALSE(unit->renderResourcesAllocated());
  EXPECT_FALSE(host->audioUnit());
  EXPECT_FALSE(host->renderBlock());
  EXPECT_EQ(host->name(), "");
}

TEST_F(PluginHostLoad, UnloadOnAnEmptyHostOnlyClearsAndKeepsTheAppliedKey) {
  auto host = makeHost();
  // No unit is loaded; the correction choice is still recorded, and unload leaves it as set.
  host->setCorrectionEnabled(false);
  host->unload();
  EXPECT_FALSE(host->correctionEnabled());
  EXPECT_EQ(host->name(), "");
}

TEST_F(PluginHostLoad, UnloadOffTheMainThreadReleasesTheUnitThere) {
  addUnit("Plain", effectDescription("plan"));
  auto host = makeHost();
  ASSERT_FALSE(tryLoad(*host, "Plain"));
  std::weak_ptr<au::AudioUnit> unit = host->audioUnit();
  // Unload runs on another thread, but the unit is only let go when the main queue runs the work
  // it was handed.
  std::thread([&] { host->unload(); }).join();
  EXPECT_FALSE(unit.expired());  // waiting for the main queue
  // A predicate that never holds, with the current time as the limit, is used here to run the work
  // already queued.
  mainQueue->runUntil([] { return false; }, clock.now());
  EXPECT_TRUE(unit.expired());
}

TEST_F(PluginHostLoad, RenderPassesTheUnitsStatusAndFlagsThrough) {
  struct Case {
    sim::SimUnitOptions::Render mode;
    au::OSStatus status;
    bool silent;
  };
  for (const auto& c : std::vector<Case>{{sim::SimUnitOptions::Render::normal, 0, false},
                                        {sim::SimUnitOptions::Render::silent, 0, true},
                                        {sim::SimUnitOptions::Render::fails, -4242, false}}) {
    au::ComponentRegistry fresh;
    sim::SimUnitOptions o;
    o.render = c.mode;
    // renderFailure matters only in the fails mode, where the render block must return -4242
    // unchanged.
    o.renderFailure = -4242;
    sim::registerSimComponent(fresh, {"R", "Test", effectDescription("rndr")},
                              [o](const au::ComponentDescription& d) { return std::make_shared<sim::SimUnit>(d, o); });
    PluginHost host({&fresh, &clock, mainQueue});
    host.load("R", 1, 1, 512, 48000);
    au::OwnedBufferList in(1, 512), out(1, 512);
    // A ramp of i / 512, so an equal sample 300 shows that the input was copied through.
    for (uint32_t i = 0; i < 512; ++i) in.channel(0)[i] = float(i) / 512;
    au::PullInputBlock pull = [&](au::RenderActionFlags&, const au::AudioTimeStamp&, uint32_t frames, int64_t,
                                  au::AudioBufferList& list) {
      std::copy_n(in.channel(0), frames, list[0].data);
      return au::OSStatus(0);
    };
    au::RenderActionFlags flags = 0;
    const auto status = (*host.renderBlock())(flags, au::AudioTimeStamp{}, 512, 0, out.list(), &pull);
    EXPECT_EQ(status, c.status);
    // The silence flag set by the unit must reach the caller's flags.
    EXPECT_EQ((flags & au::kRenderOutputIsSilence) != 0, c.silent);
    if (c.status == 0) {
      EXPECT_EQ(out.channel(0)[300], in.channel(0)[300]);
    }
  }
}

TEST_F(PluginHostLoad, UnloadTakesTheKeptEditorOutOfItsWindow) {
  struct Editor final : au::EditorView {
    bool removed = false;
    void removeFromSuperview() override { removed = true; }
  };
  addUnit("Plain", effectDescription("plan"));
  auto host = makeHost();
  ASSERT_FALSE(tryLoad(*host, "Plain"));
  auto editor = std::make_shared<Editor>();
  // No completion is passed. The host keeps the editor, and unload must remove it from its
  // superview and drop it.
  PluginHost::cacheEditor(editor, host, nullptr, mainQueue);
  ASSERT_EQ(host->cachedEditor(), editor);
  host->unload();
  EXPECT_TRUE(editor->removed);
  EXPECT_FALSE(host->cachedEditor());
}

// The engine's copy of the render callable keeps the unit alive: called after the host
// let go, it reports an error instead of touching a released unit.
TEST_F(PluginHostLoad, ARenderCallableThatOutlivesUnloadFailsSafely) {
  addUnit("Plain", effectDescription("plan"));
  auto host = makeHost();
  ASSERT_FALSE(tryLoad(*host, "Plain", 1, 1));
  // A copy of the render callable, taken while the unit is loaded.
  const auto copy = *host->renderBlock();
  host->unload();
  // Runs anything unload left on the main queue before the copy is used.
  mainQueue->runUntil([] { return false; }, clock.now());
  au::OwnedBufferList out(1, 512);
  au::RenderActionFlags flags = 0;
  // Both the kept copy and the host's own render report kErrUninitialized once the host has let go
  // of the unit.
  EXPECT_EQ(copy(flags, au::AudioTimeStamp{}, 512, 0, out.list(), nullptr), au::kErrUninitialized);
  au::OwnedBufferList unused(1, 1);
  EXPECT_EQ(host->render(flags, au::AudioTimeStamp{}, 1, 0, unused.list(), nullptr), au::kErrUninitialized);
}

TEST_F(PluginHostLoad, LightLoadAndAttach) {
  addUnit("Plain", effectDescription("plan"));
  auto host = makeHost();
  // loadComponent builds the unit with 4096 frames but hands out no render block; the raw unit is
  // still present.
  host->loadComponent(*PluginHost::find("Plain", registry));
  EXPECT_EQ(host->name(), "Plain");
  ASSERT_TRUE(host->audioUnit());
  EXPECT_EQ(host->audioUnit()->maximumFramesToRender(), 4096u);
  EXPECT_FALSE(host->renderBlock());
  EXPECT_TRUE(host->rawUnit());

  auto made = std::make_shared<sim::SimUnit>(effectDescription("plan"), sim::SimUnitOptions{});
  made->allocateRenderResources();
  PluginHost attached({&registry, &clock, mainQueue});
  // attach takes a unit made elsewhere with resources already allocated: it gets a render block
  // but no raw unit.
  attached.attach(made, "Bare");
  EXPECT_EQ(attached.name(), "Bare");
  EXPECT_TRUE(attached.renderBlock());
  EXPECT_FALSE(attached.rawUnit());
}

TEST_F(PluginHostLoad, LightLoadIgnoresAFailedAllocation) {
  addUnit("NoRes", effectDescription("nore"), withOptions([](auto& o) { o.allocateError = au::Error{-1, "no"}; }));
  auto host = makeHost();
  // The same allocation error that makes load throw (the "render resources" case) is ignored by
  // loadComponent, and the unit stays.
  host->loadComponent(*PluginHost::find("NoRes", registry));
  EXPECT_TRUE(host->audioUnit());
}

TEST_F(PluginHostLoad, KeepsTheEditorOnTheMainThreadWhileTheHostLives) {
  addUnit("Plain", effectDescription("plan"));
  auto host = makeHost();
  ASSERT_FALSE(tryLoad(*host, "Plain"));
  std::shared_ptr<au::EditorView> given;
  int calls = 0;
  host->audioUnit()->requestViewController([&](std::shared_ptr<au::EditorView> view) {
    std::thread([&, view] {
      // cacheEditor is called from a worker thread, and its completion is queued on mainQueue.
      // calls stays 0 until the queue is pumped.
      PluginHost::cacheEditor(view, host, [&](std::shared_ptr<au::EditorView> v) {
        given = v;
        ++calls;
      }, mainQueue);
    }).join();
  });
  EXPECT_EQ(calls, 0);  // delivered on the main queue
  mainQueue->runUntil([&] { return calls == 1; }, clock.now());
  EXPECT_TRUE(given);
  EXPECT_EQ(host->cachedEditor(), given);

  // A gone host still gets its completion called.
  std::weak_ptr<PluginHost> gone;
  // For a host that is already gone, the completion runs at once: calls reaches 2 without pumping.
  PluginHost::cacheEditor(nullptr, gone, [&](auto v) { ++calls; }, mainQueue);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vorlane::testing_plugins
