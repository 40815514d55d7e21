/*
 * Enumerates the audio devices from the hardware and caches the list for one second. The first
 * call to all() installs a device-list listener whose notice calls invalidateCache. Invalidation
 * clears the cache and bumps a generation counter, which all() checks after its unlocked scan.
 * Subscription ties one listener registration to an object's lifetime.
 */
#include "audio/devices/audio_devices.h"

#include <algorithm>

namespace vorlane {

using namespace platform::audio;

namespace {
constexpr auto kCacheLifetime = std::chrono::seconds(1);

PropertyAddress global(uint32_t selector) { return {selector, kScopeGlobal, kElementMain}; }
}  // namespace

// --- Subscription -------------------------------------------------------------------

AudioDevices::Subscription::Subscription(AudioHardware& hardware, ObjectID object, PropertyAddress addr,
                                         std::shared_ptr<platform::DispatchQueue> queue, Block block)
    : hardware_(hardware), object_(object), addr_(addr) {
  // If registration fails, id_ stays empty and the destructor removes nothing.
  auto added = hardware_.addPropertyListener(object_, addr_, std::move(queue), std::move(block));
  if (added.ok()) id_ = added.value;
}

AudioDevices::Subscription::~Subscription() {
  if (id_) hardware_.removePropertyListener(object_, addr_, *id_);
}

// --- AudioDevices -------------------------------------------------------------------

AudioDevices::AudioDevices(AudioHardware& hardware, platform::Clock& clock,
                           std::shared_ptr<platform::DispatchQueue> listenerQueue)
    : hardware_(hardware), clock_(clock), listenerQueue_(std::move(listenerQueue)) {}

// The subscription is moved out under mutex_ but destroyed only after the lock is released,
// because its block calls invalidateCache, which locks mutex_ itself.
AudioDevices::~AudioDevices() {
  // Remove the change listener before the cache it clears goes away.
  std::unique_ptr<Subscription> listener;
  {
    std::lock_guard g(mutex_);
    listener.swap(changeListener_);
  }
  listener.reset();
}

AudioDevices& AudioDevices::shared() {
  // Allocated once and never deleted, so it stays usable during process exit. Function-local
  // static initialization is thread-safe.
  static AudioDevices* devices = new AudioDevices(AudioHardware::system(), platform::Clock::system());
  return *devices;
}

std::vector<AudioDevices::Info> AudioDevices::all() {
  uint64_t generation;
  {
    std::lock_guard g(mutex_);
    if (!listenerInstalled_) {
      // Once per instance; a failed installation is not retried (the 1 s expiry
      // still refreshes the list).
      listenerInstalled_ = true;
      if (!listenerQueue_) listenerQueue_ = platform::DispatchQueue::create("com.quessa.agent.devices", clock_);
      // The block captures this. The destructor removes the subscription before the object goes
      // away.
      changeListener_ = std::make_unique<Subscription>(hardware_, kSystemObject, kDeviceListAddress, listenerQueue_,
                                                       [this](std::span<const PropertyAddress>) { invalidateCache(); });
    }
    if (cached_ && clock_.now() - storedAt_ < kCacheLifetime) return *cached_;
    // The generation is noted before the scan, which runs without the lock. If a change notice
    // bumps it meanwhile, say from 4 to 5, the scan is returned but not cached, and the next call
    // scans again.
    generation = generation_;
  }
  std::vector<Info> list = scan();
  std::lock_guard g(mutex_);
  if (generation == generation_) {
    cached_ = list;
    storedAt_ = clock_.now();
  }
  return list;
}

std::optional<AudioDevices::Info> AudioDevices::find(const std::string& uid) {
  for (auto& device : all())
    if (device.uid == uid) return device;
  return std::nullopt;
}

std::optional<AudioDevices::Info> AudioDevices::info(ObjectID device) {
  auto uid = stringProperty(device, kPropertyDeviceUID);
  // Devices without a readable, non-empty UID are left out of every list, because the UID is the
  // lookup key.
  if (!uid || uid->empty()) return std::nullopt;  // no identity: not listed
  Info info;
  info.id = device;
  info.uid = *uid;
  info.name = stringProperty(device, kPropertyName).value_or("(unnamed)");
  const auto transport = hardware_.uint32Property(device, global(kPropertyTransportType));
  // An unreadable transport counts as not USB, and an unreadable sample rate becomes 0.
  info.isUSB = transport.ok() && transport.value == kTransportUSB;
  info.inputChannels = channelCount(device, kScopeInput);
  info.outputChannels = channelCount(device, kScopeOutput);
  const auto rate = hardware_.float64Property(device, global(kPropertyNominalSampleRate));
  info.sampleRate = rate.ok() ? rate.value : 0;
  return info;
}

std::vector<AudioDevices::Info> AudioDevices::scan() {
  const auto ids = hardware_.objectList(kSystemObject, kDeviceListAddress);
  // A failed list read yields an empty list, which all() caches like any other list for up to one
  // second.
  if (!ids.ok()) return {};
  std::vector<Info> list;
  for (ObjectID id : ids.value)
    if (auto device = info(id)) list.push_back(std::move(*device));
  return list;
}

uint32_t AudioDevices::setBufferFrames(ObjectID device, uint32_t frames) {
  hardware_.setUInt32Property(device, global(kPropertyBufferFrameSize), frames);  // status not checked: read back
  const auto granted = hardware_.uint32Property(device, global(kPropertyBufferFrameSize));
  // The device may grant a different size than the one asked for: if 64 is requested and 128 is
  // reported, 128 is returned.
  return granted.ok() ? granted.value : frames;
}

std::optional<std::string> AudioDevices::stringProperty(ObjectID object, uint32_t selector) {
  auto read = hardware_.stringProperty(object, global(selector));
  if (!read.ok()) return std::nullopt;
  return read.value;
}

int AudioDevices::channelCount(ObjectID device, uint32_t scope) {
  const auto streams = hardware_.streamConfiguration(device, {kPropertyStreamConfiguration, scope, 0});
  if (!streams.ok()) return 0;
  int64_t total = 0;
  for (uint32_t channels : streams.value) total += channels;
  // Per-stream counts are summed in 64 bits and clamped to INT32_MAX so that the int result cannot
  // overflow. An unreadable configuration gives 0.
  return int(std::min<int64_t>(total, INT32_MAX));
}

void AudioDevices::invalidateCache() {
  std::lock_guard g(mutex_);
  cached_.reset();
  // The bump makes any scan already in flight skip caching its result.
  ++generation_;
}

}  // namespace vorlane
