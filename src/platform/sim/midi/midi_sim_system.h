#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/midi_system.h"
#include "platform/sim/midi/midi_thread.h"

namespace vorlane::platform::sim {

// A MIDI system in memory: a table of sources that tests (and the default machine)
// fill, bytes injected from a source delivered on a MIDI thread of its own to every
// port connected to that source, and knobs for failures.
class SimMidiSystem final : public midi::MidiSystem {
 public:
  struct SourceSetup {
    std::string name;  // empty: the source has no name
    std::int32_t uniqueID = 0;
    midi::Status nameStatus = midi::status::kOK;      // non-zero: reading the name fails
    midi::Status uniqueIDStatus = midi::status::kOK;  // non-zero: reading the unique id fails
    midi::Status connectStatus = midi::status::kOK;   // non-zero: connecting it fails
  };

  SimMidiSystem();
  ~SimMidiSystem() override;
  SimMidiSystem(const SimMidiSystem&) = delete;
  SimMidiSystem& operator=(const SimMidiSystem&) = delete;

  // The table of sources. Every change posts "object added/removed" or "property
  // changed" and then "setup changed" to every client.
  midi::EndpointRef addSource(SourceSetup setup);
  void removeSource(midi::EndpointRef endpoint);
  void updateSource(midi::EndpointRef endpoint, SourceSetup setup);

  // Bytes from a source, delivered later on the MIDI thread to every port connected
  // to it at the time of sending, each with the tag of its connection (unless the port
  // is disposed by then). Longer runs than one packet holds are split into packets.
  void send(midi::EndpointRef source, const std::vector<std::uint8_t>& bytes);
  void send(midi::EndpointRef source, midi::PacketList packets);
  // Posts a notification with any message id to every client.
  void postNotification(std::int32_t messageID);
  // Returns once everything sent or posted before the call has been delivered.
  void flush();
  bool isMidiThread() const;

  // Failures of the next creations (until set back to 0).
  void setClientCreateStatus(midi::Status status);
  void setPortCreateStatus(midi::Status status);

  // What is connected right now, for tests.
  std::size_t connectionCount() const;
  std::vector<std::string> clientNames() const;
  std::vector<std::string> portNames() const;

  // midi::MidiSystem
  midi::Status createClient(const std::string& name, midi::NotifyHandler notify, midi::ClientRef& client) override;
  midi::Status createInputPort(midi::ClientRef client, const std::string& name, midi::ReadHandler read,
                               midi::PortRef& port) override;
  std::size_t numberOfSources() override;
  midi::EndpointRef source(std::size_t index) override;
  midi::Status name(midi::EndpointRef endpoint, std::string& name) override;
  midi::Status uniqueID(midi::EndpointRef endpoint, std::int32_t& uniqueID) override;
  midi::Status connectSource(midi::PortRef port, midi::EndpointRef endpoint, midi::ConnectionTag tag) override;
  midi::Status disconnectSource(midi::PortRef port, midi::EndpointRef endpoint) override;
  midi::Status disposePort(midi::PortRef port) override;
  midi::Status disposeClient(midi::ClientRef client) override;

 private:
  struct Source {
    midi::EndpointRef ref;
    SourceSetup setup;
  };
  struct Client {
    midi::ClientRef ref;
    std::string name;
    std::shared_ptr<const midi::NotifyHandler> notify;
  };
  struct Port {
    midi::PortRef ref;
    midi::ClientRef client;
    std::string name;
    std::shared_ptr<const midi::ReadHandler> read;
  };
  struct Connection {
    midi::PortRef port;
    midi::EndpointRef endpoint;
    midi::ConnectionTag tag;
  };

  const Source* findSourceLocked(midi::EndpointRef endpoint) const;
  void postLocked(std::vector<std::int32_t> messageIDs);
  struct Target {
    midi::PortRef port;
    midi::ConnectionTag tag;
  };
  void deliver(const std::vector<Target>& targets, const midi::PacketList& packets);
  // Waits for whatever the MIDI thread is running now (no-op on the MIDI thread).
  void drain();

  mutable std::mutex mutex_;
  std::uint32_t nextRef_ = 0x1000;
  std::vector<Source> sources_;
  std::vector<Client> clients_;
  std::vector<Port> ports_;
  std::vector<Connection> connections_;
  midi::Status clientCreateStatus_ = midi::status::kOK;
  midi::Status portCreateStatus_ = midi::status::kOK;
  // Last member: destroyed first, so its thread ends before the table goes.
  std::unique_ptr<MidiThread> thread_;
};

}  // namespace vorlane::platform::sim
