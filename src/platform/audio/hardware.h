#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio/status.h"
#include "platform/audio/types.h"
#include "platform/dispatch.h"
#include "platform/plist/value.h"

namespace vorlane::platform::audio {

// The outcome of a read: a status, and the value when the status is 0.
template <typename T>
struct Read {
  OSStatus status = kHardwareGeneralError;
  T value{};

  bool ok() const { return status == kNoErr; }
  static Read success(T v) { return {kNoErr, std::move(v)}; }
  static Read failure(OSStatus s) { return {s, T{}}; }
};

// Called with the addresses that changed.
using PropertyListener = std::function<void(std::span<const PropertyAddress> changed)>;
using ListenerID = uint64_t;

// A device I/O procedure, called on the device's I/O thread once per cycle. The input
// holds one interleaved 32-bit float buffer per input stream (`channels` = the
// stream's channel count); the output likewise per output stream, zeroed before the
// call. Neither list may be kept after the call returns.
using IOProc = std::function<void(const TimeStamp& now, const BufferList& input,
                                  const TimeStamp& inputTime, BufferList& output,
                                  const TimeStamp& outputTime)>;
using IOProcID = uint64_t;

// A value written to an output unit property.
using UnitPropertyValue = std::variant<uint32_t, StreamFormat, RenderCallback>;

// One instance of the HAL output unit: it runs a render callback on the I/O thread of
// its current device and pulls that device's input on bus 1.
class OutputUnit {
 public:
  virtual ~OutputUnit() = default;  // disposes the instance (stopping it first)

  // The engine sets, in order: EnableIO (input scope, element 1; output scope,
  // element 0), CurrentDevice, StreamFormat (output scope element 1 for the input
  // side; input scope element 0 for the output side), MaximumFramesPerSlice,
  // SetRenderCallback (input scope, element 0).
  virtual OSStatus setProperty(uint32_t property, uint32_t scope, uint32_t element,
                               const UnitPropertyValue& value) = 0;
  virtual OSStatus initialize() = 0;
  virtual OSStatus uninitialize() = 0;
  virtual OSStatus start() = 0;
  // Returns only when the render callback is no longer running and will not be
  // called again (unless the unit is started again).
  virtual OSStatus stop() = 0;

  // Pulls the device input of the current cycle on bus 1 into `io` (one
  // non-interleaved buffer per device input channel). A buffer with data is filled
  // (its byte size set by the caller); a buffer without data (null) is pointed at
  // the unit's own buffer of that channel's input, `frames` frames, and its byte
  // size set: no copy is made. Such a buffer is read-only (other clients of the
  // device may read the same samples) and valid until the render callback returns.
  // Callable only from inside the render callback. Real-time safe.
  virtual OSStatus render(RenderFlags* flags, const TimeStamp& time, uint32_t bus, uint32_t frames,
                          BufferList& io) = 0;
};

using ComponentID = uint64_t;

// The machine's audio hardware: devices and their properties, change notices,
// aggregate devices, device I/O procedures and the HAL output unit. Every call may
// fail with a status, as real hardware does. Thread-safe.
class AudioHardware {
 public:
  virtual ~AudioHardware() = default;

  // The hardware this process sees (on Linux the built-in simulated machine).
  static AudioHardware& system();

  // --- properties ---------------------------------------------------------------
  // `kSystemObject`, kPropertyDevices: the device ids in the system's order.
  virtual Read<std::vector<ObjectID>> objectList(ObjectID object, const PropertyAddress& address) = 0;
  virtual Read<std::string> stringProperty(ObjectID object, const PropertyAddress& address) = 0;
  virtual Read<uint32_t> uint32Property(ObjectID object, const PropertyAddress& address) = 0;
  virtual Read<double> float64Property(ObjectID object, const PropertyAddress& address) = 0;
  // kPropertyStreamConfiguration in the input or output scope: the channel count of
  // each stream, in stream order (empty when the device has none in that scope).
  virtual Read<std::vector<uint32_t>> streamConfiguration(ObjectID object, const PropertyAddress& address) = 0;
  virtual OSStatus setUInt32Property(ObjectID object, const PropertyAddress& address, uint32_t value) = 0;

  // --- change notices -----------------------------------------------------------
  // Registers `listener` for changes of the property; notices are submitted
  // asynchronously on `queue`. Fails with a status (no registration is kept).
  virtual Read<ListenerID> addPropertyListener(ObjectID object, const PropertyAddress& address,
                                               std::shared_ptr<DispatchQueue> queue,
                                               PropertyListener listener) = 0;
  // Removes exactly that registration. When this returns the listener is not running
  // (unless on the calling thread) and is never called again.
  virtual OSStatus removePropertyListener(ObjectID object, const PropertyAddress& address,
                                          ListenerID id) = 0;

  // --- aggregate devices --------------------------------------------------------
  // Description keys: "name", "uid", "private", "stacked", "master" and "subdevices"
  // (a list of {"uid", "drift"} dictionaries, in channel order).
  virtual Read<ObjectID> createAggregateDevice(const plist::Dictionary& description) = 0;
  virtual OSStatus destroyAggregateDevice(ObjectID device) = 0;

  // --- device I/O procedures ----------------------------------------------------
  virtual Read<IOProcID> createIOProc(ObjectID device, IOProc proc) = 0;
  virtual OSStatus startDevice(ObjectID device, IOProcID proc) = 0;
  // Returns only when `proc` is no longer running (unless called from it).
  virtual OSStatus stopDevice(ObjectID device, IOProcID proc) = 0;
  virtual OSStatus destroyIOProc(ObjectID device, IOProcID proc) = 0;

  // --- output unit --------------------------------------------------------------
  // The first component matching `description` after `previous` (0: from the start).
  virtual std::optional<ComponentID> findComponent(ComponentID previous,
                                                   const ComponentDescription& description) = 0;
  // A status and, when it is 0, normally an instance (real hardware can give none).
  virtual OSStatus newOutputUnit(ComponentID component, std::unique_ptr<OutputUnit>& instance) = 0;
};

}  // namespace vorlane::platform::audio
