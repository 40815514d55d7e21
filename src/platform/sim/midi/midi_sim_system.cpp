/*
 * Keeps the simulated MIDI tables (sources, clients, ports, connections) under one mutex and runs
 * all delivery and notification on a single MidiThread. A send picks the matching connections and
 * their tags at once, then queues a delivery. That delivery looks up the ports only when it runs,
 * so a port disposed meanwhile hears nothing. Notifications are queued the same way and reach
 * whichever clients exist when they run. Handlers are always called with the mutex released, and
 * the dispose calls drain the thread, so from any other thread no handler of a disposed port or
 * client runs once they return.
 */
#include "platform/sim/midi/midi_sim_system.h"

#include <algorithm>
#include <utility>

namespace vorlane::platform::sim {

using namespace midi;

SimMidiSystem::SimMidiSystem() : thread_(std::make_unique<MidiThread>()) {}

// Resetting here rather than relying on member order makes the thread finish its queued work
// first. That work locks `mutex_` and reads the tables, so the tables must still exist while it
// runs.
SimMidiSystem::~SimMidiSystem() {
  // Finish what is in flight while the table still exists.
  thread_.reset();
}

// Sources, clients and ports all draw refs from the one pre-incremented counter, so no two objects
// of any kind share a ref.
EndpointRef SimMidiSystem::addSource(SourceSetup setup) {
  std::lock_guard g(mutex_);
  const EndpointRef ref = ++nextRef_;
  sources_.push_back({ref, std::move(setup)});
  // Posting under the lock only queues work. The queued task takes `mutex_` itself later, on the
  // MIDI thread.
  postLocked({notification::kObjectAdded, notification::kSetupChanged});
  return ref;
}

void SimMidiSystem::removeSource(EndpointRef endpoint) {
  std::lock_guard g(mutex_);
  const auto removed = std::erase_if(sources_, [&](const Source& s) { return s.ref == endpoint; });
  // An unknown endpoint changes nothing and posts nothing.
  if (removed == 0) return;
  // Connections from the removed source go too, so later sends from that ref find no targets.
  std::erase_if(connections_, [&](const Connection& c) { return c.endpoint == endpoint; });
  postLocked({notification::kObjectRemoved, notification::kSetupChanged});
}

void SimMidiSystem::updateSource(EndpointRef endpoint, SourceSetup setup) {
  std::lock_guard g(mutex_);
  for (auto& s : sources_) {
    if (s.ref != endpoint) continue;
    s.setup = std::move(setup);
    postLocked({notification::kPropertyChanged, notification::kSetupChanged});
    // A ref that matches no source is ignored without a notice.
    return;
  }
}

void SimMidiSystem::send(EndpointRef source, const std::vector<std::uint8_t>& bytes) {
  PacketList packets;
  // Chunks of at most kMaxPacketLength bytes, all with timestamp 0. For example,
  // 2×kMaxPacketLength+1 bytes give three packets holding kMaxPacketLength, kMaxPacketLength and 1
  // bytes.
  for (std::size_t at = 0; at < bytes.size(); at += kMaxPacketLength) {
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + kMaxPacketLength));
    packets.push_back(Packet{0, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at), end)});
  }
  // Empty input still yields one delivery, so connected handlers are called once with an empty
  // packet.
  if (packets.empty()) packets.push_back(Packet{});  // an empty packet is still a packet
  send(source, std::move(packets));
}

void SimMidiSystem::send(EndpointRef source, PacketList packets) {
  // Packets in flight keep the connections they were sent through: one that arrives
  // after its connection was replaced carries the old tag, as with a real MIDI server.
  std::vector<Target> targets;
  {
    std::lock_guard g(mutex_);
    for (const auto& c : connections_)
      if (c.endpoint == source) targets.push_back({c.port, c.tag});
  }
  // With no connected port nothing is queued, so flush has nothing to wait for.
  if (targets.empty()) return;
  thread_->async([this, targets = std::move(targets), packets = std::move(packets)] { deliver(targets, packets); });
}

// Runs on the MIDI thread. The handlers are copied out as shared pointers, so a handler stays
// valid while it runs even if its port is disposed during the call.
void SimMidiSystem::deliver(const std::vector<Target>& targets, const PacketList& packets) {
  std::vector<std::pair<std::shared_ptr<const ReadHandler>, ConnectionTag>> calls;
  {
    std::lock_guard g(mutex_);
    for (const auto& t : targets)
      for (const auto& p : ports_)
        if (p.ref == t.port) calls.emplace_back(p.read, t.tag);  // a disposed port hears nothing
  }
  // Handlers run off the table's lock: they may call back into the system.
  for (const auto& [read, tag] : calls) (*read)(packets, tag);
}

void SimMidiSystem::postNotification(std::int32_t messageID) {
  std::lock_guard g(mutex_);
  postLocked({messageID});
}

// Runs with `mutex_` held by the caller, but it only queues. The queued task snapshots the clients
// when it runs, so a client created after the post still hears it. Each message goes to every
// client before the next message: for {added, setupChanged} and clients A, B the order is A added,
// B added, A setupChanged, B setupChanged.
void SimMidiSystem::postLocked(std::vector<std::int32_t> messageIDs) {
  thread_->async([this, messageIDs = std::move(messageIDs)] {
    std::vector<std::shared_ptr<const NotifyHandler>> handlers;
    {
      std::lock_guard g(mutex_);
      for (const auto& c : clients_) handlers.push_back(c.notify);
    }
    for (const auto id : messageIDs)
      for (const auto& h : handlers) (*h)(id);
  });
}

void SimMidiSystem::flush() { drain(); }

void SimMidiSystem::drain() { thread_->drain(); }

bool SimMidiSystem::isMidiThread() const { return thread_->isCurrent(); }

// The injected status stays in force for every later creation until it is set back to kOK.
void SimMidiSystem::setClientCreateStatus(Status status) {
  std::lock_guard g(mutex_);
  clientCreateStatus_ = status;
}

void SimMidiSystem::setPortCreateStatus(Status status) {
  std::lock_guard g(mutex_);
  portCreateStatus_ = status;
}

std::size_t SimMidiSystem::connectionCount() const {
  std::lock_guard g(mutex_);
  return connections_.size();
}

std::vector<std::string> SimMidiSystem::clientNames() const {
  std::lock_guard g(mutex_);
  std::vector<std::string> names;
  for (const auto& c : clients_) names.push_back(c.name);
  return names;
}

std::vector<std::string> SimMidiSystem::portNames() const {
  std::lock_guard g(mutex_);
  std::vector<std::string> names;
  for (const auto& p : ports_) names.push_back(p.name);
  return names;
}

Status SimMidiSystem::createClient(const std::string& name, NotifyHandler notify, ClientRef& client) {
  std::lock_guard g(mutex_);
  // The out-parameter is zeroed first, so a failed creation always leaves 0.
  client = 0;
  if (clientCreateStatus_ != status::kOK) return clientCreateStatus_;
  client = ++nextRef_;
  // A missing handler becomes a no-op, so postLocked can call every client's handler without
  // checking.
  auto handler = notify ? std::make_shared<const NotifyHandler>(std::move(notify))
                        : std::make_shared<const NotifyHandler>([](std::int32_t) {});
  clients_.push_back({client, name, std::move(handler)});
  return status::kOK;
}

Status SimMidiSystem::createInputPort(ClientRef client, const std::string& name, ReadHandler read, PortRef& port) {
  std::lock_guard g(mutex_);
  port = 0;
  // An unknown client is reported before any injected port failure.
  if (std::none_of(clients_.begin(), clients_.end(), [&](const Client& c) { return c.ref == client; }))
    return status::kInvalidClient;
  if (portCreateStatus_ != status::kOK) return portCreateStatus_;
  port = ++nextRef_;
  auto handler = read ? std::make_shared<const ReadHandler>(std::move(read))
                      : std::make_shared<const ReadHandler>([](const PacketList&, ConnectionTag) {});
  ports_.push_back({port, client, name, std::move(handler)});
  return status::kOK;
}

std::size_t SimMidiSystem::numberOfSources() {
  std::lock_guard g(mutex_);
  return sources_.size();
}

EndpointRef SimMidiSystem::source(std::size_t index) {
  std::lock_guard g(mutex_);
  // An out-of-range index yields 0 rather than failing.
  return index < sources_.size() ? sources_[index].ref : 0;
}

const SimMidiSystem::Source* SimMidiSystem::findSourceLocked(EndpointRef endpoint) const {
  for (const auto& s : sources_)
    if (s.ref == endpoint) return &s;
  return nullptr;
}

Status SimMidiSystem::name(EndpointRef endpoint, std::string& name) {
  std::lock_guard g(mutex_);
  // Cleared first, so every failure leaves the name empty. The checks run in order: unknown
  // endpoint, then injected name failure, then an empty name, which counts as having no name
  // property.
  name.clear();
  const Source* s = findSourceLocked(endpoint);
  if (!s) return status::kUnknownEndpoint;
  if (s->setup.nameStatus != status::kOK) return s->setup.nameStatus;
  if (s->setup.name.empty()) return status::kUnknownProperty;
  name = s->setup.name;
  return status::kOK;
}

Status SimMidiSystem::uniqueID(EndpointRef endpoint, std::int32_t& uniqueID) {
  std::lock_guard g(mutex_);
  const Source* s = findSourceLocked(endpoint);
  if (!s) return status::kUnknownEndpoint;
  // On failure the out-parameter is left as the caller passed it.
  if (s->setup.uniqueIDStatus != status::kOK) return s->setup.uniqueIDStatus;
  uniqueID = s->setup.uniqueID;
  return status::kOK;
}

Status SimMidiSystem::connectSource(PortRef port, EndpointRef endpoint, ConnectionTag tag) {
  std::lock_guard g(mutex_);
  if (std::none_of(ports_.begin(), ports_.end(), [&](const Port& p) { return p.ref == port; }))
    return status::kInvalidPort;
  const Source* s = findSourceLocked(endpoint);
  if (!s) return status::kUnknownEndpoint;
  // Checks run in order: port, then source, then the source's injected connect status.
  if (s->setup.connectStatus != status::kOK) return s->setup.connectStatus;
  // Connecting again only replaces the tag, as one port holds one connection per source.
  for (auto& c : connections_) {
    if (c.port == port && c.endpoint == endpoint) {
      c.tag = tag;
      return status::kOK;
    }
  }
  connections_.push_back({port, endpoint, tag});
  return status::kOK;
}

Status SimMidiSystem::disconnectSource(PortRef port, EndpointRef endpoint) {
  std::lock_guard g(mutex_);
  const auto removed =
      std::erase_if(connections_, [&](const Connection& c) { return c.port == port && c.endpoint == endpoint; });
  // Any pair not connected, including an unknown port, reports kUnknownEndpoint.
  return removed ? status::kOK : status::kUnknownEndpoint;
}

Status SimMidiSystem::disposePort(PortRef port) {
  {
    std::lock_guard g(mutex_);
    const auto removed = std::erase_if(ports_, [&](const Port& p) { return p.ref == port; });
    if (removed == 0) return status::kInvalidPort;
    std::erase_if(connections_, [&](const Connection& c) { return c.port == port; });
  }
  // A delivery that took the handler before the removal is still running: wait for it.
  drain();
  return status::kOK;
}

Status SimMidiSystem::disposeClient(ClientRef client) {
  {
    std::lock_guard g(mutex_);
    const auto removed = std::erase_if(clients_, [&](const Client& c) { return c.ref == client; });
    if (removed == 0) return status::kInvalidClient;
    // The client's port refs are collected before the ports are erased, because afterwards nothing
    // remains to match their connections against.
    std::vector<PortRef> gone;
    for (const auto& p : ports_)
      if (p.client == client) gone.push_back(p.ref);
    std::erase_if(ports_, [&](const Port& p) { return p.client == client; });
    std::erase_if(connections_, [&](const Connection& c) {
      return std::find(gone.begin(), gone.end(), c.port) != gone.end();
    });
  }
  // Waits out deliveries and notices already queued, so neither this client's notify handler nor
  // its ports' read handlers run after return (off the MIDI thread).
  drain();
  return status::kOK;
}

}  // namespace vorlane::platform::sim
