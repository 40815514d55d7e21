#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/device_info.h"
#include "platform/audio/hardware.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

namespace vorlane {

// The audio devices present: enumerated from the hardware, kept for one second, and
// dropped as soon as the hardware reports a change of its device list. Also sets a
// device's buffer size. Safe to call from any thread; never from the render thread.
class AudioDevices {
 public:
  using Info = DeviceInfo;
  using ObjectID = platform::audio::ObjectID;

  // One registration of a property listener; releasing it removes exactly that
  // registration, after which the listener is never called.
  class Subscription {
   public:
    using Block = platform::audio::PropertyListener;

    // Registers `block` on `queue`. A registration that fails leaves an inactive
    // subscription (`isActive` false).
    Subscription(platform::audio::AudioHardware& hardware, ObjectID object,
                 platform::audio::PropertyAddress addr, std::shared_ptr<platform::DispatchQueue> queue,
                 Block block);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    bool isActive() const { return id_.has_value(); }
    ObjectID object() const { return object_; }
    const platform::audio::PropertyAddress& addr() const { return addr_; }

   private:
    platform::audio::AudioHardware& hardware_;
    ObjectID object_;
    platform::audio::PropertyAddress addr_;
    std::optional<platform::audio::ListenerID> id_;
  };

  // The system device list's address, as the supervisor subscribes to it.
  static constexpr platform::audio::PropertyAddress kDeviceListAddress{
      platform::audio::kPropertyDevices, platform::audio::kScopeGlobal, platform::audio::kElementMain};

  // Change notices arrive on `listenerQueue` (by default a queue of its own).
  AudioDevices(platform::audio::AudioHardware& hardware, platform::Clock& clock,
               std::shared_ptr<platform::DispatchQueue> listenerQueue = nullptr);
  ~AudioDevices();
  AudioDevices(const AudioDevices&) = delete;
  AudioDevices& operator=(const AudioDevices&) = delete;

  // The process's device list, over the system hardware and clock.
  static AudioDevices& shared();

  platform::audio::AudioHardware& hardware() const { return hardware_; }

  // Every device with a readable UID, in the system's order (cached for 1 s).
  std::vector<Info> all();
  // The first device of `all()` whose UID equals `uid` exactly.
  std::optional<Info> find(const std::string& uid);
  // One device read directly, not cached; none when its UID cannot be read.
  std::optional<Info> info(ObjectID device);
  // Writes the buffer size and returns what the device reports afterwards (the
  // request when the read-back fails).
  uint32_t setBufferFrames(ObjectID device, uint32_t frames);
  // A text property of the global scope, main element; none on failure.
  std::optional<std::string> stringProperty(ObjectID object, uint32_t selector);
  // The sum of the channels of every stream in `scope` (kScopeInput/kScopeOutput).
  int channelCount(ObjectID device, uint32_t scope);
  // Drops the cached list; the next `all()` enumerates again.
  void invalidateCache();

 private:
  std::vector<Info> scan();

  platform::audio::AudioHardware& hardware_;
  platform::Clock& clock_;
  std::mutex mutex_;  // guards the three below
  std::optional<std::vector<Info>> cached_;
  platform::Instant storedAt_{};
  // Bumped by every invalidation: a scan that a change notice overtook is returned
  // to its caller but not cached.
  uint64_t generation_ = 0;
  bool listenerInstalled_ = false;
  // The change listener's queue, and the listener itself, kept for the object's
  // life; the listener is declared last so that it is removed first.
  std::shared_ptr<platform::DispatchQueue> listenerQueue_;
  std::unique_ptr<Subscription> changeListener_;
};

}  // namespace vorlane
