#pragma once

// The registry of installed components: queried per type in registry order, and able
// to instantiate a component in-process. The completion of an instantiation may
// arrive on any thread (the calling one included), or never.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/au/audio_unit.h"
#include "platform/au/types.h"

namespace vorlane::platform::au {

struct Component {
  std::string name;
  std::string manufacturerName;
  ComponentDescription description;
  bool operator==(const Component&) const = default;
};

// Gets the unit, or none and the error that prevented it.
using InstantiateCompletion = std::function<void(std::shared_ptr<AudioUnit> unit, std::optional<Error> error)>;
// Makes one unit of a registered component; it calls the completion when and where it likes.
using ComponentFactory = std::function<void(const ComponentDescription& description, InstantiateCompletion completion)>;

class ComponentRegistry {
 public:
  ComponentRegistry() = default;
  ComponentRegistry(const ComponentRegistry&) = delete;
  ComponentRegistry& operator=(const ComponentRegistry&) = delete;

  // The program's registry: the components installed on this machine.
  static ComponentRegistry& system();

  void add(Component component, ComponentFactory factory);
  // Every component matching the query, in registry order.
  std::vector<Component> componentsMatching(const ComponentDescription& query) const;
  // Instantiates the first component matching `description` in-process. Without one,
  // the completion gets an error at once.
  void instantiate(const ComponentDescription& description, InstantiateCompletion completion) const;

 private:
  struct Entry {
    Component component;
    std::shared_ptr<const ComponentFactory> factory;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace vorlane::platform::au
