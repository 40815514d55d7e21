#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1  // Asio without Boost
#endif
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"

namespace vorlane::platform::net {

// Deadlines of a few fixed lengths, kept and fired on the thread that runs an I/O
// context, so that arming one wakes no other thread. Each length has its own lane;
// time only moves forward, so every lane is in deadline order and arming or
// disarming is constant time without allocating. On the system clock one Asio
// timer waits for the earliest deadline (and is left waiting when that deadline is
// disarmed: it then finds nothing due and waits for the next). On another clock (a
// test's manual one) the clock says when time has moved.
class IoDeadlines final : ClockListener {
  struct Lane;

 public:
  // One deadline, kept by its owner; armed in one lane at most.
  class Entry {
   public:
    // `expired` runs on the I/O thread once the deadline has passed unless disarmed first.
    explicit Entry(std::function<void()> expired) : expired_(std::move(expired)) {}
    // Disarms an armed entry, so its deadlines must still exist.
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    bool armed() const { return lane_ != nullptr; }

   private:
    friend class IoDeadlines;
    std::function<void()> expired_;
    Instant at_{};
    Lane* lane_ = nullptr;
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
  };

  // Lane `i` gives deadlines `lengths[i]` from the moment they are armed.
  IoDeadlines(asio::io_context& io, Clock& clock, std::vector<Duration> lengths);
  // On the I/O thread, once every entry is disarmed.
  ~IoDeadlines() override;
  IoDeadlines(const IoDeadlines&) = delete;
  IoDeadlines& operator=(const IoDeadlines&) = delete;

  // Arms `entry` in `lane` from now, disarming it first when it is armed. On the I/O thread.
  void arm(Entry& entry, size_t lane);
  // Does nothing to an entry that is not armed. On the I/O thread.
  void disarm(Entry& entry);
  // Entries armed now; from any thread.
  size_t armed() const { return armed_.load(std::memory_order_relaxed); }

 private:
  struct Lane {
    IoDeadlines* owner = nullptr;
    Duration length{};
    Entry* head = nullptr;  // earliest
    Entry* tail = nullptr;  // latest
  };

  // ClockListener, for clocks other than the system one: called on the clock's thread.
  std::optional<Instant> nextDeadline() override;
  void clockAdvanced(Instant now) override;

  void unlink(Entry& entry);
  Entry* earliest();
  void fireDue(Instant now);
  void waitFor(Instant at);

  asio::io_context& io_;
  Clock& clock_;
  const bool systemClock_;
  std::vector<Lane> lanes_;
  std::atomic<size_t> armed_{0};
  // Guards the lanes' links against `nextDeadline` on the clock's thread.
  std::mutex mutex_;
  Instant released_{};  // a manual clock has handed over every deadline up to here
  asio::steady_timer timer_;
  std::optional<Instant> timerAt_;  // when the pending wait of `timer_` ends
  uint64_t timerGeneration_ = 0;
  // Handlers still queued when this goes away find it gone through this.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace vorlane::platform::net
