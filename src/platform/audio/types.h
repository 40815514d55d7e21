#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/audio/status.h"

namespace vorlane::platform::audio {

// An object of the audio hardware: the system object or a device. Valid while the
// object exists; 0 is never an object.
using ObjectID = uint32_t;
inline constexpr ObjectID kUnknownObject = 0;
inline constexpr ObjectID kSystemObject = 1;

// Which property of an object: selector, scope and element, each a 32-bit code.
struct PropertyAddress {
  uint32_t selector = 0;
  uint32_t scope = 0;
  uint32_t element = 0;
  bool operator==(const PropertyAddress&) const = default;
};

// Property scopes and the main element.
inline constexpr uint32_t kScopeGlobal = fourCC("glob");
inline constexpr uint32_t kScopeInput = fourCC("inpt");
inline constexpr uint32_t kScopeOutput = fourCC("outp");
inline constexpr uint32_t kElementMain = 0;

// Property selectors of the system object and of devices.
inline constexpr uint32_t kPropertyDevices = fourCC("dev#");             // system: device ids
inline constexpr uint32_t kPropertyDeviceUID = fourCC("uid ");           // text
inline constexpr uint32_t kPropertyName = fourCC("lnam");                // text
inline constexpr uint32_t kPropertyManufacturer = fourCC("lmak");        // text
inline constexpr uint32_t kPropertyTransportType = fourCC("tran");       // UInt32 code
inline constexpr uint32_t kPropertyStreamConfiguration = fourCC("slay"); // channels per stream
inline constexpr uint32_t kPropertyNominalSampleRate = fourCC("nsrt");   // Float64
inline constexpr uint32_t kPropertyDeviceIsAlive = fourCC("livn");       // UInt32, 0 or 1
inline constexpr uint32_t kPropertyBufferFrameSize = fourCC("fsiz");     // UInt32, settable
inline constexpr uint32_t kPropertyProcessorOverload = fourCC("over");   // notice only

// Transport types.
inline constexpr uint32_t kTransportBuiltIn = fourCC("bltn");
inline constexpr uint32_t kTransportUSB = fourCC("usb ");
inline constexpr uint32_t kTransportNetwork = fourCC("ntwk");
inline constexpr uint32_t kTransportVirtual = fourCC("virt");
inline constexpr uint32_t kTransportAggregate = fourCC("grup");
inline constexpr uint32_t kTransportThunderbolt = fourCC("thun");

// One buffer of a buffer list: interleaved frames of `channels` channels (1 for a
// non-interleaved buffer), `byteSize` bytes of them at `data`.
struct AudioBuffer {
  uint32_t channels = 0;
  uint32_t byteSize = 0;
  void* data = nullptr;

  float* samples() const { return static_cast<float*>(data); }
};

// A view of buffers owned elsewhere (see BufferListStorage).
struct BufferList {
  AudioBuffer* buffers = nullptr;
  uint32_t count = 0;

  AudioBuffer& operator[](size_t i) const { return buffers[i]; }
  AudioBuffer* begin() const { return buffers; }
  AudioBuffer* end() const { return buffers + count; }
  uint32_t size() const { return count; }
};

// The time of one I/O cycle on the device's clock.
struct TimeStamp {
  double sampleTime = 0;    // frames since the device started
  uint64_t hostTime = 0;    // nanoseconds on the steady clock
};

// Render action flags.
using RenderFlags = uint32_t;
inline constexpr RenderFlags kRenderOutputIsSilence = 0x10;

// 32-bit float, packed, non-interleaved linear PCM.
inline constexpr uint32_t kFormatLinearPCM = fourCC("lpcm");
inline constexpr uint32_t kFormatFlagIsFloat = 0x1;
inline constexpr uint32_t kFormatFlagIsPacked = 0x8;
inline constexpr uint32_t kFormatFlagIsNonInterleaved = 0x20;
inline constexpr uint32_t kFormatFlagsFloatNonInterleaved =
    kFormatFlagIsFloat | kFormatFlagIsPacked | kFormatFlagIsNonInterleaved;  // 0x29

struct StreamFormat {
  double sampleRate = 0;
  uint32_t formatID = 0;
  uint32_t formatFlags = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t framesPerPacket = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t channelsPerFrame = 0;
  uint32_t bitsPerChannel = 0;
  uint32_t reserved = 0;
  bool operator==(const StreamFormat&) const = default;

  // The format the engine uses on both sides of the output unit.
  static StreamFormat floatNonInterleaved(double rate, uint32_t channels) {
    return {rate, kFormatLinearPCM, kFormatFlagsFloatNonInterleaved, 4, 1, 4, channels, 32, 0};
  }
};

// Identifies a kind of audio component; 0 in a field of a search matches anything.
struct ComponentDescription {
  uint32_t type = 0;
  uint32_t subType = 0;
  uint32_t manufacturer = 0;
  uint32_t flags = 0;
  uint32_t flagsMask = 0;
  bool operator==(const ComponentDescription&) const = default;
};
inline constexpr uint32_t kComponentTypeOutput = fourCC("auou");
inline constexpr uint32_t kComponentSubTypeHALOutput = fourCC("ahal");
inline constexpr uint32_t kComponentManufacturerApple = fourCC("appl");

// Output unit properties (id) and scopes (numbers, as units count them).
inline constexpr uint32_t kUnitPropertyCurrentDevice = 2000;
inline constexpr uint32_t kUnitPropertyEnableIO = 2003;
inline constexpr uint32_t kUnitPropertyStreamFormat = 8;
inline constexpr uint32_t kUnitPropertyMaximumFramesPerSlice = 14;
inline constexpr uint32_t kUnitPropertySetRenderCallback = 23;
inline constexpr uint32_t kUnitScopeGlobal = 0;
inline constexpr uint32_t kUnitScopeInput = 1;
inline constexpr uint32_t kUnitScopeOutput = 2;

// The render callback an output unit calls once per I/O cycle to fill the device's
// output (bus 0). `io` holds one non-interleaved buffer per output channel, holding
// whatever the unit's buffers last held: the callback writes every sample it hands
// back, silence included.
using RenderProc = OSStatus (*)(void* context, RenderFlags* flags, const TimeStamp* time,
                                uint32_t bus, uint32_t frames, BufferList* io);
struct RenderCallback {
  RenderProc proc = nullptr;
  void* context = nullptr;
  bool operator==(const RenderCallback&) const = default;
};

}  // namespace vorlane::platform::audio
