#include "platform/net/io_deadlines.h"

#include <asio/post.hpp>
#include <chrono>

namespace vorlane::platform::net {

IoDeadlines::Entry::~Entry() {
  if (lane_) lane_->owner->disarm(*this);
}

IoDeadlines::IoDeadlines(asio::io_context& io, Clock& clock, std::vector<Duration> lengths)
    : io_(io), clock_(clock), systemClock_(&clock == &Clock::system()), timer_(io) {
  lanes_.reserve(lengths.size());
  for (auto length : lengths) lanes_.push_back(Lane{this, length});
  if (!systemClock_) clock_.addListener(this);
}

IoDeadlines::~IoDeadlines() {
  if (!systemClock_) clock_.removeListener(this);
  // Entries still armed (an owner that broke the rule) must not point back here.
  for (auto& lane : lanes_) {
    for (Entry* e = lane.head; e;) {
      Entry* next = e->next_;
      e->lane_ = nullptr;
      e->prev_ = e->next_ = nullptr;
      e = next;
    }
  }
}

void IoDeadlines::arm(Entry& entry, size_t lane) {
  disarm(entry);
  Lane& l = lanes_.at(lane);
  entry.at_ = clock_.now() + l.length;
  {
    std::lock_guard g(mutex_);
    entry.lane_ = &l;
    entry.prev_ = l.tail;
    entry.next_ = nullptr;
    (l.tail ? l.tail->next_ : l.head) = &entry;
    l.tail = &entry;
  }
  armed_.fetch_add(1, std::memory_order_relaxed);
  // A wait that ends no later than this deadline serves it too.
  if (systemClock_ && (!timerAt_ || entry.at_ < *timerAt_)) waitFor(entry.at_);
}

void IoDeadlines::disarm(Entry& entry) {
  if (!entry.lane_) return;
  unlink(entry);
}

void IoDeadlines::unlink(Entry& entry) {
  {
    std::lock_guard g(mutex_);
    Lane& l = *entry.lane_;
    (entry.prev_ ? entry.prev_->next_ : l.head) = entry.next_;
    (entry.next_ ? entry.next_->prev_ : l.tail) = entry.prev_;
    entry.lane_ = nullptr;
    entry.prev_ = entry.next_ = nullptr;
  }
  armed_.fetch_sub(1, std::memory_order_relaxed);
}

IoDeadlines::Entry* IoDeadlines::earliest() {
  Entry* best = nullptr;
  for (auto& lane : lanes_)
    if (lane.head && (!best || lane.head->at_ < best->at_)) best = lane.head;
  return best;
}

void IoDeadlines::fireDue(Instant now) {
  // An expiry may arm or disarm others, so the earliest is looked up each time.
  while (Entry* e = earliest()) {
    if (e->at_ > now) break;
    unlink(*e);
    // A copy: the expiry may end the entry's owner, and the entry with it.
    if (auto expired = e->expired_) expired();
  }
}

void IoDeadlines::waitFor(Instant at) {
  timerAt_ = at;
  const uint64_t generation = ++timerGeneration_;
  timer_.expires_at(std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(at)));
  std::weak_ptr<char> alive = alive_;
  timer_.async_wait([this, alive, generation](const std::error_code& ec) {
    // A replaced wait (or one cancelled by the timer's end) leaves everything alone.
    if (ec || !alive.lock() || generation != timerGeneration_) return;
    timerAt_.reset();
    fireDue(clock_.now());
    // Expiries may have armed later deadlines; the wait is for the earliest left.
    if (Entry* next = earliest(); next && (!timerAt_ || next->at_ < *timerAt_)) waitFor(next->at_);
  });
}

std::optional<Instant> IoDeadlines::nextDeadline() {
  std::lock_guard g(mutex_);
  std::optional<Instant> next;
  for (auto& lane : lanes_) {
    // Deadlines already handed over are waiting for the I/O thread.
    Entry* e = lane.head;
    while (e && e->at_ <= released_) e = e->next_;
    if (e && (!next || e->at_ < *next)) next = e->at_;
  }
  return next;
}

void IoDeadlines::clockAdvanced(Instant now) {
  {
    std::lock_guard g(mutex_);
    if (now > released_) released_ = now;
  }
  std::weak_ptr<char> alive = alive_;
  asio::post(io_, [this, alive] {
    if (alive.lock()) fireDue(clock_.now());
  });
}

}  // namespace vorlane::platform::net
