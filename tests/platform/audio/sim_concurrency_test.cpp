/*
 * Runs SimMachine with RealTime timing, where a running device calls its clients from its own
 * thread at its buffer period. The tests check that these threads start, keep time, stop and end
 * as clients expect. Output units come from startUnit and call render callbacks such as
 * CountingClient's, which report calls through a mutex and condition variable. IO procs, property
 * listeners on dispatch queues, aggregates and the faults() controls for blocked cycles and
 * overload notices are exercised alongside them. Every wait is bounded, by a 10 s timeout or
 * WAIT_UNTIL, so a stuck thread fails a test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <cmath>
#include <numbers>

#include "sim_fixture.h"
#include "support/wait_until.h"

namespace vorlane::platform::audio {
namespace {

using namespace std::chrono_literals;
using sim::SimMachine;

// These run the device threads on the real clock; they wait for events, never for a
// fixed time, and check the period only loosely.
class SimMachineConcurrencyTest : public ::testing::Test {
 protected:
  SimMachine machine{SimMachine::Timing::RealTime};

  // Adds a device with one two-channel input stream and one two-channel output stream; its period
  // is frames / rate. Devices in one test need distinct uids.
  ObjectID addDevice(uint32_t frames, double rate, std::string uid = "rt") {
    sim::DeviceSetup setup;
    setup.uid = uid;
    setup.name = "RT";
    setup.inputStreams = {2};
    setup.outputStreams = {2};
    setup.bufferFrames = frames;
    setup.sampleRate = rate;
    return machine.addDevice(setup);
  }
};

// A callback that counts its calls and lets a test wait for them.
struct CountingClient {
  std::mutex mutex;
  std::condition_variable cv;
  // calls is changed only under mutex so waitFor can sleep on cv until a count is reached.
  int calls = 0;  // under mutex
  // True only while render runs, so a test can see whether a callback is still in flight once stop
  // returns.
  std::atomic<bool> inside{false};
  // Set by the test once the unit should be silent; any later render then sets calledAfterStop.
  std::atomic<bool> afterStop{false};
  std::atomic<bool> calledAfterStop{false};

  static OSStatus render(void* context, RenderFlags*, const TimeStamp*, uint32_t, uint32_t, BufferList*) {
    auto* self = static_cast<CountingClient*>(context);
    self->inside = true;
    if (self->afterStop) self->calledAfterStop = true;
    {
      std::lock_guard g(self->mutex);
      ++self->calls;
    }
    // Notified after the lock is released, so the woken waiter need not block on it again.
    self->cv.notify_all();
    self->inside = false;
    return kNoErr;
  }
  bool waitFor(int n) {
    std::unique_lock g(mutex);
    // Gives false after 10 s, so a device that never calls fails the assertion instead of hanging
    // the test.
    return cv.wait_for(g, 10s, [&] { return calls >= n; });
  }
};

// Order of steps: make the unit, bind the device, install the callback on input scope element 0,
// initialize, then start. EXPECT lets a failing step report and go on.
std::unique_ptr<OutputUnit> startUnit(SimMachine& machine, ObjectID dev, RenderCallback callback) {
  std::unique_ptr<OutputUnit> unit;
  EXPECT_EQ(machine.newOutputUnit(1, unit), kNoErr);
  EXPECT_EQ(unit->setProperty(kUnitPropertyCurrentDevice, kUnitScopeGlobal, 0, dev), kNoErr);
  EXPECT_EQ(unit->setProperty(kUnitPropertySetRenderCallback, kUnitScopeInput, 0, callback), kNoErr);
  EXPECT_EQ(unit->initialize(), kNoErr);
  EXPECT_EQ(unit->start(), kNoErr);
  return unit;
}

TEST_F(SimMachineConcurrencyTest, DeviceThreadRunsAtItsPeriodAndStopsCleanly) {
  // 240 frames at 48000 Hz is a 5 ms period.
  const ObjectID dev = addDevice(240, 48000);  // 5 ms
  CountingClient client;
  const auto began = std::chrono::steady_clock::now();
  auto unit = startUnit(machine, dev, {&CountingClient::render, &client});
  ASSERT_TRUE(client.waitFor(11));
  const auto elapsed = std::chrono::steady_clock::now() - began;
  // 11 calls span at least 10 periods, or 50 ms; checking 80 % of that, 40 ms, leaves room for
  // timer slack.
  EXPECT_GE(elapsed, 10 * 5ms * 0.8) << "cycles ran faster than the buffer period";

  ASSERT_EQ(unit->stop(), kNoErr);
  client.afterStop = true;
  // stop must wait for a callback already in progress before it returns.
  EXPECT_FALSE(client.inside) << "stop returned with the callback still running";
  EXPECT_FALSE(machine.isRunning(dev));
  // Destroying the unit must not cause one more call.
  unit.reset();
  EXPECT_FALSE(client.calledAfterStop);
}

TEST_F(SimMachineConcurrencyTest, StopWaitsForABlockedCallback) {
  const ObjectID dev = addDevice(64, 48000);
  // The first call blocks until released. Any later call returns at once because exitedAt is
  // already set.
  struct Blocking {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, released = false;
    std::atomic<int> sequence{0};
    int exitedAt = -1;
    static OSStatus render(void* context, RenderFlags*, const TimeStamp*, uint32_t, uint32_t, BufferList*) {
      auto* self = static_cast<Blocking*>(context);
      std::unique_lock g(self->mutex);
      if (self->exitedAt >= 0) return kNoErr;
      self->entered = true;
      self->cv.notify_all();
      self->cv.wait(g, [&] { return self->released; });
      // sequence is shared with the stopping thread, so the callback's exit and stop's return are
      // numbered in the order they happen.
      self->exitedAt = ++self->sequence;
      return kNoErr;
    }
  } client;
  auto unit = startUnit(machine, dev, {&Blocking::render, &client});
  {
    std::unique_lock g(client.mutex);
    // stop must begin while the callback is known to be blocked inside.
    ASSERT_TRUE(client.cv.wait_for(g, 10s, [&] { return client.entered; }));
  }
  std::atomic<int> stoppedAt{-1};
  // stop runs on its own thread because it must block until the callback is released.
  auto stopping = std::async(std::launch::async, [&] {
    const OSStatus s = unit->stop();
    stoppedAt = ++client.sequence;
    return s;
  });
  {
    std::lock_guard g(client.mutex);
    client.released = true;
  }
  client.cv.notify_all();
  // A stop that never returns cannot be ended from here; the failure names it first.
  ASSERT_TRUE(WAIT_UNTIL(::vorlane::testing::isReady(stopping)));
  EXPECT_EQ(stopping.get(), kNoErr);
  std::lock_guard g(client.mutex);
  EXPECT_EQ(client.exitedAt, 1);
  // Exit 1 before return 2 shows stop waited for the callback.
  EXPECT_EQ(stoppedAt.load(), 2) << "stop returned before the callback ended";
}

TEST_F(SimMachineConcurrencyTest, BlockedCycleHoldsUpTheNextCallbacks) {
  // 64 frames at 48000 Hz is about 1.3 ms.
  const ObjectID dev = addDevice(64, 48000);  // 1.3 ms
  CountingClient client;
  auto unit = startUnit(machine, dev, {&CountingClient::render, &client});
  ASSERT_TRUE(client.waitFor(1));
  const int before = [&] {
    std::lock_guard g(client.mutex);
    return client.calls;
  }();
  const auto began = std::chrono::steady_clock::now();
  // Holds one cycle for 100 ms; with that hold, three more calls cannot all arrive in under 80 ms,
  // which leaves 20 ms of slack.
  machine.faults().blockCycles(dev, 100ms, 1);
  ASSERT_TRUE(client.waitFor(before + 3));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 80ms) << "the cycle did not hold up";
  EXPECT_EQ(unit->stop(), kNoErr);
}

TEST_F(SimMachineConcurrencyTest, VanishingDeviceEndsItsThread) {
  const ObjectID dev = addDevice(64, 48000);
  CountingClient client;
  auto unit = startUnit(machine, dev, {&CountingClient::render, &client});
  ASSERT_TRUE(client.waitFor(2));
  // Removing a running device must end its thread: once removeDevice returns, no callback is
  // inside and none follows.
  ASSERT_TRUE(machine.removeDevice(dev));
  client.afterStop = true;
  EXPECT_FALSE(client.inside);
  // Stopping a unit whose device is gone still reports success.
  EXPECT_EQ(unit->stop(), kNoErr);
  unit.reset();
  EXPECT_FALSE(client.calledAfterStop);
}

TEST_F(SimMachineConcurrencyTest, RemovedListenerIsNeverCalledWhileNoticesFly) {
  const ObjectID dev = addDevice(64, 48000);
  auto queue = DispatchQueue::create("test.overload");
  std::atomic<bool> removed{false};
  std::atomic<int> calls{0}, late{0};
  const PropertyAddress over{kPropertyProcessorOverload, kScopeGlobal, 0};
  // Any call that begins after removePropertyListener returns counts as late.
  auto id = machine.addPropertyListener(dev, over, queue, [&](auto) {
    if (removed) ++late;
    ++calls;
  });
  ASSERT_TRUE(id.ok());
  std::atomic<bool> done{false};
  std::thread poster([&] {
    while (!done) machine.faults().postOverload(dev);
  });
  // 50 calls show that notices are flowing before removal.
  EXPECT_TRUE(WAIT_UNTIL(calls.load() >= 50));
  ASSERT_EQ(machine.removePropertyListener(dev, over, id.value), kNoErr);
  removed = true;
  done = true;
  poster.join();
  // An empty synchronous block waits until everything already queued on this queue has run.
  queue->sync([] {});
  EXPECT_EQ(late.load(), 0);
}

TEST_F(SimMachineConcurrencyTest, IOProcStartsAndStopsAlongsideAUnit) {
  const ObjectID dev = addDevice(64, 48000);
  CountingClient client;
  auto unit = startUnit(machine, dev, {&CountingClient::render, &client});
  std::atomic<int> procCalls{0};
  // An IO proc runs on the same device as the unit.
  auto proc = machine.createIOProc(
      dev, [&](const TimeStamp&, const BufferList&, const TimeStamp&, BufferList&, const TimeStamp&) { ++procCalls; });
  ASSERT_EQ(machine.startDevice(dev, proc.value), kNoErr);
  const int before = [&] {
    std::lock_guard g(client.mutex);
    return client.calls;
  }();
  ASSERT_TRUE(client.waitFor(before + 3));
  ASSERT_EQ(machine.stopDevice(dev, proc.value), kNoErr);
  // Read after stopDevice returns; if the count never moves after this, no proc call came after
  // the stop.
  const int stoppedAt = procCalls;
  // Three more unit calls show that the device is still cycling while the proc stays silent.
  ASSERT_TRUE(client.waitFor(before + 6)) << "the unit keeps the device running";
  EXPECT_EQ(procCalls.load(), stoppedAt);
  EXPECT_EQ(machine.destroyIOProc(dev, proc.value), kNoErr);
  EXPECT_EQ(unit->stop(), kNoErr);
}

TEST_F(SimMachineConcurrencyTest, SplitAggregateRecoversWhenItsSubDeviceReturns) {
  const ObjectID y = addDevice(64, 48000, "rt.in"), x = addDevice(64, 48000, "rt.out");
  // Builds an aggregate with y's inputs followed by x's outputs; 0 means it failed.
  const ObjectID pair = testing::makeAggregate(machine, y, x);
  ASSERT_NE(pair, 0u);
  CountingClient client;
  auto unit = startUnit(machine, pair, {&CountingClient::render, &client});
  ASSERT_TRUE(client.waitFor(3));
  // The setup is kept so x can be added back later.
  const auto setup = *machine.setup(x);

  ASSERT_TRUE(machine.removeDevice(x));
  const int stoppedAt = [&] {
    std::lock_guard g(client.mutex);
    return client.calls;
  }();
  const uint64_t cycles = machine.cycleCount(pair);
  // The aggregate keeps counting cycles while x is gone, but must neither call its client nor
  // report itself alive.
  ASSERT_TRUE(WAIT_UNTIL(machine.cycleCount(pair) >= cycles + 5)) << "the aggregate's clock goes on";
  {
    std::lock_guard g(client.mutex);
    EXPECT_EQ(client.calls, stoppedAt) << "called while its sub-device was gone";
  }
  EXPECT_EQ(machine.uint32Property(pair, {kPropertyDeviceIsAlive, kScopeGlobal, 0}).value, 0u);

  const ObjectID back = machine.addDevice(setup);
  // The returned device gets a new id, yet the aggregate must take it up again and play.
  EXPECT_NE(back, x);
  ASSERT_TRUE(client.waitFor(stoppedAt + 3)) << "the aggregate plays again";
  EXPECT_EQ(machine.uint32Property(pair, {kPropertyDeviceIsAlive, kScopeGlobal, 0}).value, 1u);
  EXPECT_EQ(unit->stop(), kNoErr);
}

TEST_F(SimMachineConcurrencyTest, LateCyclePostsAnOverload) {
  const ObjectID dev = addDevice(64, 48000);  // 1.3 ms
  auto queue = DispatchQueue::create("test.overload");
  // Later notices may still arrive after the test has its answer: the listener's
  // state outlives the test body.
  struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    int overloads = 0;
  };
  // The listener captures the shared pointer by value, so notices arriving after the test ends
  // still touch live state.
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(machine
                  .addPropertyListener(dev, {kPropertyProcessorOverload, kScopeGlobal, 0}, queue,
                                       [seen](auto) {
                                         std::lock_guard g(seen->mutex);
                                         ++seen->overloads;
                                         seen->cv.notify_all();
                                       })
                  .ok());
  CountingClient client;
  auto unit = startUnit(machine, dev, {&CountingClient::render, &client});
  ASSERT_TRUE(client.waitFor(2));
  // A 30 ms hold on a 1.3 ms period makes the cycle late, which must post an overload notice.
  machine.faults().blockCycles(dev, 30ms, 1);
  {
    std::unique_lock g(seen->mutex);
    EXPECT_TRUE(seen->cv.wait_for(g, 10s, [&] { return seen->overloads > 0; })) << "no overload notice";
  }
  EXPECT_EQ(unit->stop(), kNoErr);
}

// A plain client of X and a split client (Y → X) both play X's input 1 on X's output
// 1: while both run, X plays twice its sine, unbroken.
TEST_F(SimMachineConcurrencyTest, SharedDevicePlaysTheSumOfItsClients) {
  const ObjectID y = addDevice(64, 48000, "rt.in"), x = addDevice(64, 48000, "rt.out");
  const ObjectID pair = testing::makeAggregate(machine, y, x);
  // x's input 0 carries a 1 kHz sine of amplitude 0.25, so two clients each copying it should
  // reach a peak of 0.5.
  machine.setInputSignal(x, 0, sim::Sine{1000, 0.25f});
  struct Copy {
    OutputUnit* unit = nullptr;
    uint32_t from = 0;  // the input channel played on output `from`
    // Eight single-channel buffers of up to 4096 frames, enough for the aggregate's input
    // channels, with one buffer per channel.
    BufferListStorage input{8, 1, 4096};
    std::atomic<int> calls{0};
    static OSStatus render(void* context, RenderFlags* flags, const TimeStamp* time, uint32_t, uint32_t frames,
                           BufferList* io) {
      auto* self = static_cast<Copy*>(context);
      // Sizes the buffers to the frames asked for on each call.
      self->input.setFrames(frames);
      // Pulls the unit's input on bus 1 into input, and copies channel `from` to the output only
      // when that succeeds.
      if (self->unit->render(flags, *time, 1, frames, self->input.list()) == kNoErr)
        std::copy_n(self->input.list()[self->from].samples(), frames, (*io)[self->from].samples());
      ++self->calls;
      return kNoErr;
    }
  } plain, split;
  split.from = 2;  // the aggregate's third channel is X's first
  std::unique_ptr<OutputUnit> plainUnit, splitUnit;
  // Both units are set up alike except for the device. Input is enabled on bus 1, and the bus 1
  // output-scope format is float, non-interleaved, with as many channels as the device has inputs.
  for (auto [client, device, unit] : {std::tuple{&plain, x, &plainUnit}, std::tuple{&split, pair, &splitUnit}}) {
    const auto setup = *machine.setup(device);
    ASSERT_EQ(machine.newOutputUnit(1, *unit), kNoErr);
    client->unit = unit->get();
    ASSERT_EQ((*unit)->setProperty(kUnitPropertyEnableIO, kUnitScopeInput, 1, uint32_t(1)), kNoErr);
    ASSERT_EQ((*unit)->setProperty(kUnitPropertyCurrentDevice, kUnitScopeGlobal, 0, device), kNoErr);
    ASSERT_EQ((*unit)->setProperty(kUnitPropertyStreamFormat, kUnitScopeOutput, 1,
                                   StreamFormat::floatNonInterleaved(48000, setup.inputChannels())),
              kNoErr);
    ASSERT_EQ((*unit)->setProperty(kUnitPropertySetRenderCallback, kUnitScopeInput, 0,
                                   RenderCallback{&Copy::render, client}),
              kNoErr);
    ASSERT_EQ((*unit)->initialize(), kNoErr);
    ASSERT_EQ((*unit)->start(), kNoErr);
  }
  // Counting starts here so that 100 fresh split cycles have played.
  const int from = split.calls;
  ASSERT_TRUE(WAIT_UNTIL(split.calls >= from + 100));
  const auto played = machine.output(x, 0);
  ASSERT_GE(played.size(), 100u * 64);
  // The last 50 cycles: a sine of twice the input's amplitude, s[i-1] + s[i+1] = 2 cos ω s[i].
  const double twoCos = 2 * std::cos(2 * std::numbers::pi * 1000 / 48000);
  float peak = 0;
  // Starts 3200 samples before the end; since at least 6400 have played, i - 1 stays in range.
  for (size_t i = played.size() - 50 * 64; i + 1 < played.size(); ++i) {
    ASSERT_NEAR(played[i - 1] + played[i + 1], twoCos * played[i], 1e-4) << i;
    peak = std::max(peak, std::abs(played[i]));
  }
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  EXPECT_EQ(plainUnit->stop(), kNoErr);
  EXPECT_EQ(splitUnit->stop(), kNoErr);
}

}  // namespace
}  // namespace vorlane::platform::audio
