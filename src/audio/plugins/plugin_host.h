#pragma once

// One hosted unit: finds the installed component whose name contains a wanted name,
// instantiates it within a deadline, gives it a chain's layout and rate, prepares it
// for rendering and hands the engine its render callable; then sets parameters, key,
// scale and correction on it, and unloads it with all notes off.
//
// Callers share a host by reference. Loading, parameters and unloading run on one
// thread at a time (the supervisor's queue or the main thread); the render callable
// runs on the device's real-time thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sounds/plugin_state_files.h"
#include "platform/au/audio_unit.h"
#include "platform/au/component_registry.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

namespace vorlane {

class PluginHost : public std::enable_shared_from_this<PluginHost> {
 public:
  using Component = platform::au::Component;
  using AudioUnit = platform::au::AudioUnit;
  using Parameter = platform::au::Parameter;
  // Why a sound failed to be saved or restored (the state-file operations).
  using StateError = PluginStateFiles::StateError;

  // Why a load failed; the text is shown as the chain's load failure.
  class HostError : public std::runtime_error {
   public:
    enum class Kind { notFound, noOutputBus, underlying };
    static HostError notFound(const std::string& wantedName);
    static HostError noOutputBus(const std::string& componentName);
    static HostError underlying(const std::string& text);

    Kind kind() const { return kind_; }
    // The wanted name, the component's name, or the underlying error's text.
    const std::string& payload() const { return payload_; }

   private:
    HostError(Kind kind, std::string payload, const std::string& text)
        : std::runtime_error(text), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
  };

  // Where a host finds its components, keeps time and finds the main thread.
  struct Environment {
    platform::au::ComponentRegistry* registry = &platform::au::ComponentRegistry::system();
    platform::Clock* clock = &platform::Clock::system();
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
  };

  static constexpr platform::Duration kInstantiateTimeout = std::chrono::seconds(120);
  static constexpr double kReadBackTolerance = 0.01;
  static constexpr platform::Duration kPollInterval = std::chrono::milliseconds(10);
  static constexpr double kReadBackTimeoutSeconds = 1.5;

  PluginHost() : PluginHost(Environment{}) {}
  explicit PluginHost(Environment environment);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // --- catalogue and finding ---
  static std::vector<Component> availablePlugins(
      const platform::au::ComponentRegistry& registry = platform::au::ComponentRegistry::system());
  // The first available component whose name contains `text`, ignoring case and
  // diacritics; none for an empty text.
  static std::optional<Component> find(
      std::string_view text, const platform::au::ComponentRegistry& registry = platform::au::ComponentRegistry::system());

  // --- loading ---
  // Loads the unit for a chain. An input count of 0 leaves the input bus alone. Throws HostError.
  void load(const std::string& wantedName, uint32_t outputChannels, uint32_t inputChannels, uint32_t maximumFrames,
            double sampleRate);
  // In-process instantiation, waiting up to 120 s on the environment's clock: on the
  // main thread the main queue keeps serving meanwhile. Throws HostError (underlying).
  static std::shared_ptr<AudioUnit> instantiate(const platform::au::ComponentDescription& description,
                                                const Environment& environment);
  // A lighter load: no formats and no render callable; a failed allocation is ignored.
  void loadComponent(const Component& component);
  // Adopts a unit made elsewhere and wraps its render block (no classic instance).
  void attach(std::shared_ptr<AudioUnit> unit, std::string name);
  // Lets go of the unit: all notes off, render resources released.
  void unload();

  // --- rendering ---
  // The unit's render block, called as it is; status unchanged. Real-time safe.
  platform::au::OSStatus render(platform::au::RenderActionFlags& flags, const platform::au::AudioTimeStamp& timestamp,
                                uint32_t frames, int64_t outputBusNumber, platform::au::AudioBufferList& output,
                                const platform::au::PullInputBlock* pullInput);
  // The render callable for the engine (keeps the unit alive while copies exist); none when not loaded.
  const std::optional<platform::au::RenderBlock>& renderBlock() const { return renderBlock_; }

  // Control change 64, 120 and 123 (value 0) on all 16 channels, when the unit takes MIDI.
  void allNotesOff();

  // The completion of an editor request: on the main thread, keeps the view in the
  // host when both exist, then calls `completion` with the view (also with none).
  static void cacheEditor(std::shared_ptr<platform::au::EditorView> editor, std::weak_ptr<PluginHost> host,
                          std::function<void(std::shared_ptr<platform::au::EditorView>)> completion,
                          const std::shared_ptr<platform::DispatchQueue>& mainQueue = platform::DispatchQueue::main());

  // --- the loaded unit ---
  // On the thread that loads and unloads the host.
  const std::shared_ptr<AudioUnit>& audioUnit() const { return audioUnit_; }
  // From any other thread (the pad player on the main thread while the supervisor
  // may unload): a copy taken under the host's unit lock.
  std::shared_ptr<AudioUnit> currentUnit() const;
  // The classic instance of the loaded unit, when it has one (not after `attach`).
  platform::au::ClassicInstance* rawUnit() const { return rawUnit_; }
  // The full name of the loaded component (set before instantiation, kept after a failed load).
  const std::string& name() const { return name_; }
  std::shared_ptr<platform::au::EditorView> cachedEditor() const;
  const Environment& environment() const { return env_; }

  // --- parameters, key, scale, correction, range ---
  struct KeyParameters {
    std::shared_ptr<Parameter> root;
    std::shared_ptr<Parameter> scale;
  };
  KeyParameters keyParameters();
  bool supportsVocalRange();
  std::shared_ptr<Parameter> correctionParameter();
  // The first parameter whose display name contains `text`, ignoring case.
  std::shared_ptr<Parameter> findParameter(std::string_view text) const;
  // Writes and reads back until the unit shows the value or the time-out passes. On the
  // main thread it answers at once unless asked to wait (then the main queue keeps serving).
  bool writeParameter(const std::shared_ptr<Parameter>& parameter, float value, double timeoutSeconds,
                      bool waitOnMainThread);
  // Sets key (and scale), answering the key now shown as "root scale"; none without a root parameter.
  std::optional<std::string> setKey(std::string_view keyText, bool waitOnMainThread = false);
  std::optional<std::string> setScale(std::string_view scaleName, bool waitOnMainThread = false);

  struct CurrentKey {
    std::string root;
    std::optional<std::string> scale;
    bool operator==(const CurrentKey&) const = default;
    std::string text() const { return scale ? root + " " + *scale : root; }
  };
  // The key last written, else as the unit shows it.
  std::optional<CurrentKey> currentKey();
  // Root and scale as the unit shows them ("?" for a root value outside its strings).
  std::optional<std::string> displayedKey();
  // Writes a chain's configured parameters, by display name.
  void applyParameters(const std::map<std::string, float>& parameters);

  bool correctionEnabled() const { return correctionEnabled_; }
  void setCorrectionEnabled(bool on) { correctionEnabled_ = on; }
  const std::optional<std::string>& appliedRootName() const { return appliedRootName_; }
  const std::optional<std::string>& appliedScaleName() const { return appliedScaleName_; }

 private:
  std::shared_ptr<platform::au::ParameterTree> tree() const;
  float readValue(const Parameter& parameter) const;
  std::shared_ptr<Parameter> parameterNamed(std::string_view displayName) const;
  void clearLookupCaches();
  void waitPollInterval(bool onMain);

  void setUnit(std::shared_ptr<AudioUnit> unit);

  Environment env_;
  // Written only on the loading thread, always under `unitMutex_`; other threads read
  // through `currentUnit` and `cachedEditor`. The editor is set on the main thread.
  mutable std::mutex unitMutex_;
  std::shared_ptr<AudioUnit> audioUnit_;
  platform::au::ClassicInstance* rawUnit_ = nullptr;
  std::string name_;
  std::optional<platform::au::RenderBlock> renderBlock_;
  platform::au::RenderBlock unitRenderBlock_;
  std::shared_ptr<platform::au::EditorView> cachedEditor_;

  KeyParameters keyParameterCache_;
  bool keyParametersResolved_ = false;
  std::optional<bool> vocalRangeSupport_;
  std::shared_ptr<Parameter> correctionParameterCache_;
  bool correctionParameterResolved_ = false;
  bool correctionEnabled_ = true;
  std::optional<std::string> appliedRootName_;
  std::optional<std::string> appliedScaleName_;
};

}  // namespace vorlane
