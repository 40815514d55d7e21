/*
 * Finds, instantiates, configures and releases one hosted unit. A load first unloads, then looks
 * the wanted name up in the name-sorted catalogue. It waits for the registry's asynchronous
 * instantiation through a shared slot with a deadline, then sets bus formats and allocates render
 * resources. Only after that does it publish the unit under `unitMutex_` and wrap its render
 * block. `audioUnit_` and `cachedEditor_` are shared with other threads through that lock.
 * Unloading works in reverse: caches and callables go first, notes off and deallocation happen
 * while the unit is still held, and the last references are released on the main queue when the
 * call runs elsewhere.
 */
#include "audio/plugins/plugin_host.h"

#include <condition_variable>
#include <mutex>

#include "audio/plugins/plugin_catalogue.h"
#include "platform/log.h"
#include "platform/text.h"

namespace vorlane {

namespace au = platform::au;

PluginHost::HostError PluginHost::HostError::notFound(const std::string& wantedName) {
  return HostError(Kind::notFound, wantedName, "no Audio Unit instrument matching \"" + wantedName + "\"");
}

PluginHost::HostError PluginHost::HostError::noOutputBus(const std::string& componentName) {
  return HostError(Kind::noOutputBus, componentName, "\"" + componentName + "\" exposes no output bus");
}

// The text is both the payload and the shown message.
PluginHost::HostError PluginHost::HostError::underlying(const std::string& text) {
  return HostError(Kind::underlying, text, text);
}

PluginHost::PluginHost(Environment environment) : env_(std::move(environment)) {}

// Destruction goes through `unload`, so a loaded unit gets notes off and deallocation before it is
// released.
PluginHost::~PluginHost() { unload(); }

std::vector<au::Component> PluginHost::availablePlugins(const au::ComponentRegistry& registry) {
  auto list = PluginCatalogue::componentsOfTypes(registry, PluginCatalogue::hostedTypes());
  PluginCatalogue::sortComponentsByName(list);
  return list;
}

// Searches the name-sorted list, so the alphabetically first name containing the text wins, e.g.
// "piano" picks "Acoustic Piano" over "Grand Piano".
std::optional<au::Component> PluginHost::find(std::string_view text, const au::ComponentRegistry& registry) {
  if (text.empty()) return std::nullopt;
  for (auto& c : availablePlugins(registry))
    if (platform::text::containsIgnoringCaseAndDiacritics(c.name, text)) return std::move(c);
  return std::nullopt;
}

namespace {

// Written by the completion on any thread, read by the waiting thread.
struct InstantiateSlot {
  std::mutex mutex;
  std::condition_variable cv;
  bool filled = false;
  bool abandoned = false;  // the wait timed out: a late unit is dropped
  std::shared_ptr<au::AudioUnit> unit;
  std::optional<au::Error> error;
};

}  // namespace

std::shared_ptr<au::AudioUnit> PluginHost::instantiate(const au::ComponentDescription& description,
                                                       const Environment& env) {
  // Shared with the completion, which may run after this call has thrown on time-out and left.
  auto slot = std::make_shared<InstantiateSlot>();
  // On the main thread the wait runs on the main queue, so its deadline is on that queue's clock.
  const bool onMain = env.mainQueue && env.mainQueue->isCurrent();
  // Off the main thread the environment's clock is used, and both the deadline and the wait below
  // use the same clock.
  platform::Clock& clock = onMain ? env.mainQueue->clock() : *env.clock;
  const platform::Instant deadline = clock.now() + kInstantiateTimeout;
  // Weak, so a pending completion does not keep the main queue alive.
  std::weak_ptr<platform::DispatchQueue> mainQueue = env.mainQueue;

  env.registry->instantiate(description, [slot, mainQueue](std::shared_ptr<au::AudioUnit> unit,
                                                           std::optional<au::Error> error) {
    std::shared_ptr<au::AudioUnit> late;  // released outside the lock
    {
      std::lock_guard g(slot->mutex);
      // A second completion for the same request is ignored.
      if (slot->filled) return;
      if (slot->abandoned) {
        // A unit arriving after the time-out is moved into `late` and destroyed when the lambda
        // returns, outside the slot's lock.
        late = std::move(unit);
      } else {
        slot->filled = true;
        // A completion with neither unit nor error is reported as a failed initialization.
        if (unit)
          slot->unit = std::move(unit);
        else
          slot->error = error ? *error : au::Error{au::kErrFailedInitialization, "instantiate"};
      }
    }
    slot->cv.notify_all();
    // Wakes the main queue so `runUntil` rechecks `filled` even if nothing else is queued.
    if (auto q = mainQueue.lock()) q->wake();
  });

  const auto filled = [&] {
    std::lock_guard g(slot->mutex);
    return slot->filled;
  };
  // Both branches re-read `filled` under the slot's lock, so a completion racing the deadline is
  // seen either here or by the check below.
  if (onMain) {
    // The completion may come on the main thread itself: keep serving its queue.
    env.mainQueue->runUntil(filled, deadline);
  } else {
    std::unique_lock lock(slot->mutex);
    clock.waitUntil(lock, slot->cv, deadline, [&] { return slot->filled; });
  }

  std::lock_guard g(slot->mutex);
  // Marking the slot abandoned under the same lock means any later completion takes the `late`
  // path instead of filling a slot nobody reads.
  if (!slot->filled) {
    slot->abandoned = true;
    throw HostError::underlying("instantiate timed out");
  }
  if (slot->unit) return std::move(slot->unit);
  // A filled slot without a unit always has an error set by the completion.
  throw HostError::underlying(slot->error->text);
}

void PluginHost::load(const std::string& wantedName, uint32_t outputChannels, uint32_t inputChannels,
                      uint32_t maximumFrames, double sampleRate) {
  // Unloading first means a failed load leaves the host with no unit.
  unload();
  clearLookupCaches();
  if (wantedName.empty()) throw HostError::notFound(wantedName);
  const auto component = find(wantedName, *env_.registry);
  if (!component) throw HostError::notFound(wantedName);
  // Set before instantiation, so the name survives a failure thrown below.
  name_ = component->name;

  std::shared_ptr<au::AudioUnit> unit;
  try {
    unit = instantiate(component->description, env_);
  } catch (const HostError&) {
    throw;
  } catch (const std::exception& e) {
    throw HostError::underlying(e.what());
  }

  // A failure from here on drops the unit made above; `name_` keeps the component's name.
  if (unit->outputBusses().count() < 1) throw HostError::noOutputBus(name_);
  unit->setMaximumFramesToRender(maximumFrames);
  const auto outputFormat = au::AudioFormat::standard(sampleRate, outputChannels);
  // A rate and channel count with no standard format are reported as no output bus.
  if (!outputFormat) throw HostError::noOutputBus(name_);
  try {
    // The input bus is configured only when channels are asked for and the unit has an input bus;
    // a count with no standard format skips the input silently.
    if (inputChannels != 0 && unit->inputBusses().count() >= 1) {
      if (const auto inputFormat = au::AudioFormat::standard(sampleRate, inputChannels)) {
        unit->inputBusses()[0].setFormat(*inputFormat);
        unit->inputBusses()[0].setEnabled(true);
      }
    }
    unit->outputBusses()[0].setFormat(*outputFormat);
    // Allocation comes after every format is set.
    unit->allocateRenderResources();
  } catch (const HostError&) {
    throw;
  } catch (const std::exception& e) {
    throw HostError::underlying(e.what());
  }

  // The unit is published only once it is fully prepared.
  setUnit(unit);
  rawUnit_ = unit->classicInstance();
  unitRenderBlock_ = unit->renderBlock();
  // The callable captures `unit`, so every copy the engine holds keeps the unit alive after
  // `unload`.
  renderBlock_ = au::RenderBlock([unit, block = unitRenderBlock_](
                                     au::RenderActionFlags& flags, const au::AudioTimeStamp& ts, uint32_t frames,
                                     int64_t bus, au::AudioBufferList& output, const au::PullInputBlock* pull) {
    return block(flags, ts, frames, bus, output, pull);
  });
  // A precision of 0 prints the rate without decimals, e.g. 48000.
  Log::engine().notice("plugin loaded — %{public}s (%u in / %u out @ %.*f Hz)", name_, inputChannels,
                       outputChannels, 0, sampleRate);
}

void PluginHost::loadComponent(const Component& component) {
  unload();
  name_ = component.name;
  // Instantiation errors propagate as they are; there is no wrapping here.
  auto unit = instantiate(component.description, env_);
  unit->setMaximumFramesToRender(4096);
  try {
    unit->allocateRenderResources();
  } catch (const std::exception&) {
    // The key diagnostics and self-tests work with the parameters; rendering may stay unprepared.
  }
  // No render callables are set, so `render` answers the uninitialized status for a unit loaded
  // this way.
  setUnit(unit);
  rawUnit_ = unit->classicInstance();
}

// `rawUnit_` is not set here, so parameter reads and writes on an attached unit go through
// parameter objects.
void PluginHost::attach(std::shared_ptr<AudioUnit> unit, std::string name) {
  setUnit(std::move(unit));
  name_ = std::move(name);
  if (!audioUnit_) return;
  unitRenderBlock_ = audioUnit_->renderBlock();
  renderBlock_ = au::RenderBlock([unit = audioUnit_, block = unitRenderBlock_](
                                     au::RenderActionFlags& flags, const au::AudioTimeStamp& ts, uint32_t frames,
                                     int64_t bus, au::AudioBufferList& output, const au::PullInputBlock* pull) {
    return block(flags, ts, frames, bus, output, pull);
  });
}

au::OSStatus PluginHost::render(au::RenderActionFlags& flags, const au::AudioTimeStamp& timestamp, uint32_t frames,
                                int64_t outputBusNumber, au::AudioBufferList& output,
                                const au::PullInputBlock* pullInput) {
  // Before any load, or after `unload`, the call answers the uninitialized status.
  if (!unitRenderBlock_) return au::kErrUninitialized;
  return unitRenderBlock_(flags, timestamp, frames, outputBusNumber, output, pullInput);
}

// Every cached look-up belongs to one unit's parameter tree and must be redone for the next unit.
void PluginHost::clearLookupCaches() {
  keyParametersResolved_ = false;
  keyParameterCache_ = {};
  vocalRangeSupport_.reset();
  correctionParameterResolved_ = false;
  correctionParameterCache_ = nullptr;
}

// The render callables are dropped first, then notes off and deallocation run while `audioUnit_`
// is still set, because `allNotesOff` reads it.
void PluginHost::unload() {
  clearLookupCaches();
  renderBlock_.reset();
  unitRenderBlock_ = nullptr;
  if (audioUnit_) {
    allNotesOff();
    audioUnit_->deallocateRenderResources();
  }
  std::shared_ptr<AudioUnit> unit;
  std::shared_ptr<au::EditorView> editor;
  {
    // Moved out under the lock so `currentUnit` and `cachedEditor` readers see none from here on.
    std::lock_guard lock(unitMutex_);
    unit = std::move(audioUnit_);
    editor = std::move(cachedEditor_);
    audioUnit_ = nullptr;
    cachedEditor_ = nullptr;
  }
  // The editor is detached from its superview on the calling thread.
  if (editor) editor->removeFromSuperview();
  rawUnit_ = nullptr;
  name_.clear();

  // The editor view may belong to a window: let go of it (and the unit) on the main thread.
  if (unit && env_.mainQueue && !env_.mainQueue->isCurrent())
    env_.mainQueue->async([unit = std::move(unit), editor = std::move(editor)]() mutable {
      editor.reset();
      unit.reset();
    });
}

void PluginHost::setUnit(std::shared_ptr<au::AudioUnit> unit) {
  std::lock_guard lock(unitMutex_);
  audioUnit_ = std::move(unit);
}

std::shared_ptr<au::AudioUnit> PluginHost::currentUnit() const {
  std::lock_guard lock(unitMutex_);
  return audioUnit_;
}

std::shared_ptr<au::EditorView> PluginHost::cachedEditor() const {
  std::lock_guard lock(unitMutex_);
  return cachedEditor_;
}

// Status bytes 0xB0 to 0xBF are control changes on channels 1 to 16. Controller 64 is sustain, 120
// is all sound off and 123 is all notes off, so each call sends 48 three-byte events.
void PluginHost::allNotesOff() {
  if (!audioUnit_) return;
  const auto midi = audioUnit_->scheduleMidiEventBlock();
  // Units without a MIDI block, or with an empty one, get nothing.
  if (!midi || !*midi) return;
  for (int status = 0xB0; status <= 0xBF; ++status) {
    for (uint8_t controller : {uint8_t(64), uint8_t(120), uint8_t(123)}) {
      const uint8_t bytes[3] = {uint8_t(status), controller, 0};
      (*midi)(au::kEventTimeImmediate, 0, 3, bytes);
    }
  }
}

// The work always runs on the main queue's thread. The view is kept only when the host still
// exists and has a unit; `completion` is called in every case.
void PluginHost::cacheEditor(std::shared_ptr<au::EditorView> editor, std::weak_ptr<PluginHost> host,
                             std::function<void(std::shared_ptr<au::EditorView>)> completion,
                             const std::shared_ptr<platform::DispatchQueue>& mainQueue) {
  auto work = [editor = std::move(editor), host = std::move(host), completion = std::move(completion)] {
    if (editor)
      if (auto h = host.lock()) {
        std::lock_guard lock(h->unitMutex_);
        if (h->audioUnit_) h->cachedEditor_ = editor;  // none once unloaded meanwhile
      }
    if (completion) completion(editor);
  };
  if (mainQueue->isCurrent())
    work();
  else
    mainQueue->async(std::move(work));
}

}  // namespace vorlane
