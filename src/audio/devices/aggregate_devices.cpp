/*
 * Creates, finds and removes the private aggregates that pair one input device with one output
 * device. A pair's aggregate UID is computed from the two device UIDs, so combine first looks for
 * a listed device with that UID and asks the hardware to create one only when none exists. The
 * device cache is invalidated after every create or destroy so that the next lookup enumerates
 * again.
 */
#include "audio/devices/aggregate_devices.h"

#include "platform/log.h"

namespace vorlane {

using namespace platform::audio;
namespace plist = platform::plist;

namespace {
// Worked example: an input device with 2 inputs and 2 outputs, combined with an output device that
// has 8 outputs, gives the output layout input offset 2 and output offset 2. The output device's
// first channel is therefore aggregate output 2.
AggregateDevices::Combined combined(const AudioDevices::Info& aggregate, const AudioDevices::Info& input,
                                    const AudioDevices::Info& output) {
  // Channels lie side by side, input device first, in both directions.
  return {aggregate, {input, 0, 0}, {output, input.inputChannels, input.outputChannels}};
}
}  // namespace

std::string AggregateDevices::stableHash(std::string_view text) {
  uint64_t state = 0xcbf29ce484222325ull;
  for (unsigned char byte : text) {
    state ^= byte;
    state *= 0x100000001b3ull;
  }
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // The do-while always emits at least one digit, so a state of 0 yields "0". Digits are
  // prepended: a state of 37 gives 37 % 36 = 1, then 1, so the result is "11".
  do {
    out.insert(out.begin(), kDigits[state % 36]);
    state /= 36;
  } while (state != 0);
  return out;
}

std::string AggregateDevices::uid(std::string_view inputUID, std::string_view outputUID) {
  std::string joined;
  // Order matters: swapping input and output joins a different text, so the reversed pair gets an
  // aggregate UID of its own.
  joined.append(inputUID).append("|").append(outputUID);
  return std::string(uidPrefix) + stableHash(joined);
}

plist::Dictionary AggregateDevices::description(const AudioDevices::Info& input, const AudioDevices::Info& output) {
  plist::Dictionary clockSource{{"uid", input.uid}, {"drift", int64_t{0}}};
  plist::Dictionary follower{{"uid", output.uid}, {"drift", int64_t{1}}};
  return plist::Dictionary{
      {"name", "Vorlane " + input.name + " → " + output.name},
      {"uid", uid(input.uid, output.uid)},
      {"private", int64_t{1}},
      {"stacked", int64_t{0}},
      {"master", input.uid},
      {"subdevices", plist::Array{clockSource, follower}},
  };
}

AggregateDevices& AggregateDevices::shared() {
  static AggregateDevices* aggregates = new AggregateDevices(AudioDevices::shared());
  return *aggregates;
}

std::optional<AggregateDevices::Combined> AggregateDevices::combine(const std::string& inputUID,
                                                                    const std::string& outputUID) {
  if (isAggregate(inputUID) || isAggregate(outputUID)) {
    Log::device().error("refusing to nest aggregates");
    return std::nullopt;
  }
  const auto input = devices_.find(inputUID);
  if (!input) return std::nullopt;
  const auto output = devices_.find(outputUID);
  if (!output) return std::nullopt;

  const std::string aggregateUID = uid(inputUID, outputUID);
  // An aggregate made earlier for the same pair is reused, and its layout is rebuilt from the two
  // devices' current channel counts.
  if (auto existing = devices_.find(aggregateUID)) return combined(*existing, *input, *output);

  const auto made = devices_.hardware().createAggregateDevice(description(*input, *output));
  // A call that succeeds but returns no object counts as a failure and is logged with status 0.
  if (!made.ok() || made.value == kUnknownObject) {
    Log::device().error("aggregate %{public}s → %{public}s failed: %d", input->name, output->name,
                        int(made.ok() ? 0 : made.status));
    return std::nullopt;
  }
  devices_.invalidateCache();
  const auto aggregate = devices_.info(made.value);
  if (!aggregate) return std::nullopt;
  Log::device().notice("aggregate up — %{public}s (%ld in / %ld out)", aggregate->name,
                       long(aggregate->inputChannels), long(aggregate->outputChannels));
  return combined(*aggregate, *input, *output);
}

void AggregateDevices::removeAll() {
  // all() returns a copy, so invalidating the cache inside the loop does not disturb the
  // iteration. A failed destroy is not logged, and the loop continues.
  for (const auto& device : devices_.all()) {
    if (!isAggregate(device.uid)) continue;
    const OSStatus status = devices_.hardware().destroyAggregateDevice(device.id);
    devices_.invalidateCache();
    if (status == kNoErr) Log::device().notice("aggregate removed — %{public}s", device.name);
  }
}

}  // namespace vorlane
