#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/midi/midi_system.h"

namespace vorlane {

// The agent's only MIDI input: one client "Vorlane" with one input port "PadIn",
// connected to the sources that MIDI chains name. Every packet's bytes go to one
// handler (the instruments of the MIDI chains); the router also stamps each connected
// source's last packet and keeps the last 128 note-ons for the routing window.
//
// start, connect, disconnectAll, stop, activity, recentNotes and the handler setters
// are called on the supervisor's queue; packets arrive on the MIDI thread;
// availableSources may be called from any thread.
class MidiInputRouter {
 public:
  struct Source {
    std::string name;
    std::int32_t uniqueID = 0;
    bool operator==(const Source&) const = default;
  };

  struct NoteEvent {
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t channel = 0;  // 0 to 15
    double at = 0;             // absolute time the packet was examined
    bool operator==(const NoteEvent&) const = default;
  };

  using BytesHandler = std::function<void(const std::vector<std::uint8_t>& bytes)>;

  static constexpr std::size_t kHistoryLimit = 128;
  static constexpr std::size_t kMaxBytesPerPacket = 256;

  explicit MidiInputRouter(platform::midi::MidiSystem& midi = platform::midi::MidiSystem::shared(),
                           platform::Clock& clock = platform::Clock::system(),
                           std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main());
  ~MidiInputRouter();
  MidiInputRouter(const MidiInputRouter&) = delete;
  MidiInputRouter& operator=(const MidiInputRouter&) = delete;

  void start();
  bool isStarted() const { return started_; }
  // Makes the connected sources every present source whose name is in `names`. When
  // neither the wanted names (as a set) nor the present sources (endpoint, unique id
  // and name) changed since the last complete connection, the connections stay as
  // they are, so no packet is lost to a needless reconnection.
  void connect(const std::vector<std::string>& names);
  void disconnectAll();
  void stop();

  // Seconds since each connected source's last packet (infinity: never), by unique id.
  std::map<std::int32_t, double> activity() const;
  // Drops the note-ons older than `window` seconds from the history and returns the rest.
  std::vector<NoteEvent> recentNotes(double window);
  // Every present source that has a name, in the system's order.
  std::vector<Source> availableSources() const;

  void setOnBytes(BytesHandler handler);
  // Called on the main queue when the system's set of sources changes.
  void setOnSourcesChanged(std::function<void()> handler);

  // The note-ons in one packet's bytes, in order. No running status: data bytes after
  // a complete message are stepped over. A status byte where a data byte belongs cuts
  // the message short, and the walk goes on from that status byte.
  static std::vector<NoteEvent> scanNoteOns(std::span<const std::uint8_t> bytes, double at);

 private:
  // Every source whose name can be read, with its endpoint, in the system's order.
  std::vector<std::pair<platform::midi::EndpointRef, Source>> readableSources() const;
  struct SourcesChangedSlot {
    std::mutex lock;
    std::shared_ptr<const std::function<void()>> handler;
  };

  void handlePacketList(const platform::midi::PacketList& packets, platform::midi::ConnectionTag tag);
  void handleNotification(std::int32_t messageID);
  void recordNotes(std::span<const std::uint8_t> bytes, double at);
  void disposePortAndClient();

  platform::midi::MidiSystem& midi_;
  platform::Clock& clock_;
  std::shared_ptr<platform::DispatchQueue> mainQueue_;

  // Touched on the supervisor's queue only.
  platform::midi::ClientRef client_ = 0;
  platform::midi::PortRef port_ = 0;
  bool started_ = false;
  // What the connections were made from; none after a disconnection or a failure.
  struct Wiring {
    std::vector<std::string> wanted;  // sorted, without repeats
    std::vector<std::tuple<platform::midi::EndpointRef, std::int32_t, std::string>> present;
  };
  std::optional<Wiring> wiring_;

  // noteLock guards everything shared with the MIDI thread. No other lock is taken
  // while it is held, and no handler is called under it.
  mutable std::mutex noteLock_;
  std::vector<platform::midi::EndpointRef> connected_;
  std::vector<std::int32_t> connectedIDs_;
  std::vector<double> lastSeen_;  // 0: never
  std::shared_ptr<const BytesHandler> onBytes_;
  std::vector<NoteEvent> noteHistory_;

  // Reached by notifications forwarded to the main queue, which may outlive the router.
  std::shared_ptr<SourcesChangedSlot> sourcesChanged_ = std::make_shared<SourcesChangedSlot>();
};

}  // namespace vorlane
