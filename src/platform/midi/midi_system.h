#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlane::platform::midi {

// The operating system's MIDI services as the program uses them: one client with a
// setup notification, input ports whose read handler runs on the MIDI system's own
// thread, the list of sources, and connecting sources to a port. Linux has no such
// service here, so the shipped program runs on the simulated one (sim/midi_*).

// 0 is success; everything else is a failure code of the MIDI services.
using Status = std::int32_t;
// References to the system's objects; 0 means none.
using ClientRef = std::uint32_t;
using PortRef = std::uint32_t;
using EndpointRef = std::uint32_t;
// The value given with a connection; packets that come through it carry it back.
using ConnectionTag = std::uintptr_t;

namespace status {
inline constexpr Status kOK = 0;
inline constexpr Status kInvalidClient = -10830;
inline constexpr Status kInvalidPort = -10831;
inline constexpr Status kUnknownEndpoint = -10834;
inline constexpr Status kUnknownProperty = -10835;
inline constexpr Status kServerStartFailed = -10839;
inline constexpr Status kNotPermitted = -10844;
}  // namespace status

// Setup notifications carry one of these message ids.
namespace notification {
inline constexpr std::int32_t kSetupChanged = 1;
inline constexpr std::int32_t kObjectAdded = 2;
inline constexpr std::int32_t kObjectRemoved = 3;
inline constexpr std::int32_t kPropertyChanged = 4;
}  // namespace notification

// One packet: up to 65535 bytes of MIDI data from one source.
struct Packet {
  std::uint64_t timeStamp = 0;
  std::vector<std::uint8_t> bytes;
  std::uint16_t length() const { return static_cast<std::uint16_t>(bytes.size()); }
};
using PacketList = std::vector<Packet>;
inline constexpr std::size_t kMaxPacketLength = 65535;

using NotifyHandler = std::function<void(std::int32_t messageID)>;
using ReadHandler = std::function<void(const PacketList& packets, ConnectionTag tag)>;

class MidiSystem {
 public:
  virtual ~MidiSystem() = default;

  // `notify` is called with every setup notification, on the MIDI thread.
  virtual Status createClient(const std::string& name, NotifyHandler notify, ClientRef& client) = 0;
  // `read` is called on the MIDI thread with each packet list from a connected source.
  virtual Status createInputPort(ClientRef client, const std::string& name, ReadHandler read,
                                 PortRef& port) = 0;

  virtual std::size_t numberOfSources() = 0;
  // The endpoint at `index`, or 0 when there is none.
  virtual EndpointRef source(std::size_t index) = 0;
  // The source's display name. A failure or a missing name leaves `name` empty.
  virtual Status name(EndpointRef endpoint, std::string& name) = 0;
  virtual Status uniqueID(EndpointRef endpoint, std::int32_t& uniqueID) = 0;

  virtual Status connectSource(PortRef port, EndpointRef endpoint, ConnectionTag tag) = 0;
  virtual Status disconnectSource(PortRef port, EndpointRef endpoint) = 0;
  // Synchronous: once it returns, the port's read handler is not running and never
  // runs again (called from inside that handler, only later calls are ruled out).
  virtual Status disposePort(PortRef port) = 0;
  // Disposes the client's ports too; once it returns no notification reaches it.
  virtual Status disposeClient(ClientRef client) = 0;

  // The system the program runs on (the simulated machine's sources on Linux).
  static MidiSystem& shared();
};

}  // namespace vorlane::platform::midi
