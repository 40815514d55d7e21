/*
 * Owns one MIDI client and one input port, connects the port to the present sources whose names
 * are wanted, and passes each received packet's bytes to one handler. Setup-change notifications
 * from the client are moved onto the main queue, where they reach the sources-changed handler
 * through a weakly held slot, so nothing runs once the router is destroyed. Each connection
 * carries a tag equal to its position plus one in the parallel lists connected_, connectedIDs_ and
 * lastSeen_, and the read callback uses that tag to stamp the source's last packet time. Handlers
 * are copied out under a lock and called after it is released. Note-ons found in each packet are
 * appended to a history capped at kHistoryLimit. connect does nothing until start has succeeded;
 * stop clears the byte handler, disconnects, and disposes the port and client.
 */
#include "audio/midi/midi_input_router.h"

#include <algorithm>
#include <limits>
#include <set>

#include "platform/log.h"

namespace vorlane {

using namespace platform::midi;

MidiInputRouter::MidiInputRouter(MidiSystem& midi, platform::Clock& clock,
                                 std::shared_ptr<platform::DispatchQueue> mainQueue)
    : midi_(midi), clock_(clock), mainQueue_(std::move(mainQueue)) {}

MidiInputRouter::~MidiInputRouter() { stop(); }

void MidiInputRouter::start() {
  // A second start keeps the client and port that already exist.
  if (started_) return;

  // The notification callback captures only a weak slot pointer and a copy of the queue pointer,
  // never `this`, because it may run after the router is gone.
  std::weak_ptr<SourcesChangedSlot> slot = sourcesChanged_;
  auto mainQueue = mainQueue_;
  ClientRef client = 0;
  Status result = midi_.createClient(
      "Vorlane",
      [slot, mainQueue](std::int32_t messageID) {
        if (messageID != notification::kSetupChanged) return;
        mainQueue->async([slot] {
          auto live = slot.lock();
          if (!live) return;  // the router is gone
          // The handler pointer is copied under the slot's lock and called after the lock is
          // released, so setOnSourcesChanged can replace it during a call without destroying the
          // running handler.
          std::shared_ptr<const std::function<void()>> handler;
          {
            std::lock_guard g(live->lock);
            handler = live->handler;
          }
          if (handler && *handler) (*handler)();
        });
      },
      client);
  if (result != status::kOK) {
    Log::engine().error("MIDIClientCreate failed: %d", result);
    return;
  }
  client_ = client;

  PortRef port = 0;
  // The port is disposed synchronously before the router goes, so `this` outlives
  // every read callback.
  result = midi_.createInputPort(
      client_, "PadIn", [this](const PacketList& packets, ConnectionTag tag) { handlePacketList(packets, tag); },
      port);
  if (result != status::kOK) {
    Log::engine().error("MIDIInputPortCreate failed: %d", result);
    // A client without a port is disposed, so a failed start leaves no client, no port, and
    // started_ false.
    midi_.disposeClient(client_);
    client_ = 0;
    return;
  }
  port_ = port;
  started_ = true;
}

void MidiInputRouter::connect(const std::vector<std::string>& names) {
  if (!started_) return;
  // The set sorts the names and drops repeats, so the stored `wanted` list compares equal for the
  // same names given in any order or repeated.
  const std::set<std::string> wanted(names.begin(), names.end());
  const auto sources = readableSources();
  Wiring wiring{{wanted.begin(), wanted.end()}, {}};
  for (const auto& [endpoint, source] : sources) wiring.present.emplace_back(endpoint, source.uniqueID, source.name);
  if (wiring_ && wiring_->wanted == wiring.wanted && wiring_->present == wiring.present) return;

  // Everything is disconnected first, so the lists empty and tags start again at 1.
  disconnectAll();
  if (wanted.empty()) {
    wiring_ = std::move(wiring);
    return;
  }

  bool complete = true;
  for (const auto& [endpoint, source] : sources) {
    const std::string& name = source.name;
    const std::int32_t uniqueID = source.uniqueID;
    if (!wanted.contains(name)) continue;

    // Only this queue changes the lists, so their size is read here without the lock.
    const ConnectionTag tag = connected_.size() + 1;
    if (midi_.connectSource(port_, endpoint, tag) != status::kOK) {
      Log::engine().error("MIDI connect failed for %{public}s", name);
      complete = false;
      continue;
    }
    {
      std::lock_guard g(noteLock_);
      connected_.push_back(endpoint);
      connectedIDs_.push_back(uniqueID);
      // The stamp starts at 0, meaning never, until this source's first packet arrives.
      lastSeen_.push_back(0);
    }
    Log::engine().notice("MIDI in ← %{public}s", name);
  }

  // Wanted names that match no present source are only logged.
  std::set<std::string> missing = wanted;
  for (const auto& [endpoint, source] : sources) missing.erase(source.name);
  for (const auto& name : missing) Log::engine().notice("MIDI source \"%{public}s\" not present", name);
  // A failed connection is tried again by the next call.
  if (complete) wiring_ = std::move(wiring);
}

void MidiInputRouter::disconnectAll() {
  wiring_.reset();
  for (const EndpointRef endpoint : connected_) midi_.disconnectSource(port_, endpoint);
  std::lock_guard g(noteLock_);
  connected_.clear();
  connectedIDs_.clear();
  lastSeen_.clear();
}

void MidiInputRouter::stop() {
  // The byte handler is swapped out under the lock and destroyed when `old` leaves scope at the
  // end, after disconnection, never under noteLock_.
  std::shared_ptr<const BytesHandler> old;
  {
    std::lock_guard g(noteLock_);
    old.swap(onBytes_);
  }
  disconnectAll();
  disposePortAndClient();
  started_ = false;
}

void MidiInputRouter::disposePortAndClient() {
  // Disposing the port waits for a read callback under way, so no lock may be held here.
  if (port_ != 0) {
    midi_.disposePort(port_);
    port_ = 0;
  }
  if (client_ != 0) {
    midi_.disposeClient(client_);
    client_ = 0;
  }
}

std::map<std::int32_t, double> MidiInputRouter::activity() const {
  const double now = clock_.absoluteTime();
  std::map<std::int32_t, double> ages;
  std::lock_guard g(noteLock_);
  // A source's age is now minus its stamp; for example, stamp 10.0 at now 12.5 gives 2.5. While
  // the stamp is 0 the age is infinity.
  for (std::size_t i = 0; i < connectedIDs_.size() && i < lastSeen_.size(); ++i)
    ages[connectedIDs_[i]] = lastSeen_[i] > 0 ? now - lastSeen_[i] : std::numeric_limits<double>::infinity();
  return ages;
}

std::vector<MidiInputRouter::NoteEvent> MidiInputRouter::recentNotes(double window) {
  const double now = clock_.absoluteTime();
  std::lock_guard g(noteLock_);
  // An event exactly `window` seconds old is kept; for example, window 2 at now 10 drops an event
  // at 7.9 but keeps one at 8.0.
  std::erase_if(noteHistory_, [&](const NoteEvent& e) { return now - window > e.at; });
  return noteHistory_;
}

std::vector<std::pair<EndpointRef, MidiInputRouter::Source>> MidiInputRouter::readableSources() const {
  // A source without an endpoint or a readable, non-empty name is passed over; an
  // unreadable unique id reads as 0.
  std::vector<std::pair<EndpointRef, Source>> sources;
  const std::size_t count = midi_.numberOfSources();
  for (std::size_t index = 0; index < count; ++index) {
    const EndpointRef endpoint = midi_.source(index);
    if (endpoint == 0) continue;
    std::string name;
    if (midi_.name(endpoint, name) != status::kOK || name.empty()) continue;
    std::int32_t uniqueID = 0;
    if (midi_.uniqueID(endpoint, uniqueID) != status::kOK) uniqueID = 0;
    sources.push_back({endpoint, Source{std::move(name), uniqueID}});
  }
  return sources;
}

std::vector<MidiInputRouter::Source> MidiInputRouter::availableSources() const {
  std::vector<Source> sources;
  for (auto& [endpoint, source] : readableSources()) sources.push_back(std::move(source));
  return sources;
}

void MidiInputRouter::setOnBytes(BytesHandler handler) {
  // An empty function is stored as null, so the read callback's null check skips it.
  auto shared = handler ? std::make_shared<const BytesHandler>(std::move(handler)) : nullptr;
  {
    std::lock_guard g(noteLock_);
    onBytes_.swap(shared);
  }
  // The old handler (now in `shared`) dies here, off the lock.
}

void MidiInputRouter::setOnSourcesChanged(std::function<void()> handler) {
  auto shared = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
  {
    std::lock_guard g(sourcesChanged_->lock);
    sourcesChanged_->handler.swap(shared);
  }
}

void MidiInputRouter::handlePacketList(const PacketList& packets, ConnectionTag tag) {
  const double now = clock_.absoluteTime();
  std::shared_ptr<const BytesHandler> handler;
  {
    std::lock_guard g(noteLock_);
    // Tag 0, or a tag past the lists' end after a disconnection, stamps nothing; tag k stamps
    // lastSeen_[k-1].
    if (tag != 0 && tag - 1 < lastSeen_.size()) lastSeen_[tag - 1] = now;
    handler = onBytes_;
  }
  // Without a byte handler, no note-ons are recorded either.
  if (!handler) return;

  for (const auto& packet : packets) {
    if (packet.bytes.empty()) continue;
    // Longer packets are cut; for example, 300 bytes pass on as their first 256.
    const std::size_t n = std::min(packet.bytes.size(), kMaxBytesPerPacket);
    const std::vector<std::uint8_t> bytes(packet.bytes.begin(), packet.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    (*handler)(bytes);
    // Note-ons are stamped with the time after the handler returned, not with the `now` read on
    // arrival.
    recordNotes(bytes, clock_.absoluteTime());
  }
}

void MidiInputRouter::recordNotes(std::span<const std::uint8_t> bytes, double at) {
  auto events = scanNoteOns(bytes, at);
  if (events.empty()) return;
  std::lock_guard g(noteLock_);
  noteHistory_.insert(noteHistory_.end(), events.begin(), events.end());
  // The oldest entries go first; for example, 126 held plus 5 new leaves the newest 128.
  if (noteHistory_.size() > kHistoryLimit)
    noteHistory_.erase(noteHistory_.begin(),
                       noteHistory_.begin() + static_cast<std::ptrdiff_t>(noteHistory_.size() - kHistoryLimit));
}

std::vector<MidiInputRouter::NoteEvent> MidiInputRouter::scanNoteOns(std::span<const std::uint8_t> b, double at) {
  std::vector<NoteEvent> events;
  const std::size_t n = b.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t status = b[i];
    // Each system byte is skipped alone; any data bytes that follow it are then skipped as stray
    // data.
    if (status < 0x80 || status >= 0xF0) {  // stray data byte, or a system byte stepped over singly
      ++i;
      continue;
    }
    // Program change and channel pressure (0xC0 to 0xDF) carry one data byte; every other channel
    // message carries two.
    const std::size_t length = (status >= 0xC0 && status <= 0xDF) ? 2 : 3;
    // The data bytes present, up to the first byte that is a status byte instead.
    std::size_t end = i + 1;
    while (end < i + length && end < n && b[end] < 0x80) ++end;
    // A message counts as cut short only when a status byte stopped the scan. Running out of bytes
    // does not count: for [0x90, 0x3C], end is 2, which equals n, so the walk jumps to 3 and the
    // loop ends.
    const bool cutShort = end < i + length && end < n;
    // Only a complete note-on with non-zero velocity counts, since velocity 0 acts as a note-off.
    // For example, 0x93 0x3C 0x64 gives note 60, velocity 100, channel 3.
    if (status >= 0x90 && status <= 0x9F && end == i + 3 && b[i + 2] != 0)
      events.push_back({b[i + 1], b[i + 2], static_cast<std::uint8_t>(status & 0x0F), at});
    // For 0x90 0x3C 0x80, the scan stops at index 2, so the walk resumes at the 0x80 byte.
    i = cutShort ? end : i + length;
  }
  return events;
}

}  // namespace vorlane
