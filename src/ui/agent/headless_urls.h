#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "ui/common/alert.h"
#include "ui/routing/engine_updater.h"

namespace vorlane::ui {

// What an agent without a display does with vorlane:// URLs, its own and those a
// later launch hands over: each is logged as the desktop agent logs it; `start` has
// nothing to hide and `update` runs the updater's check, as the desktop agent's; `show`
// and `pair` need the desktop session and are logged as not handled. Main thread.
class HeadlessURLs {
 public:
  // `liveChains`: the chains carrying live audio now, which the updater asks about.
  explicit HeadlessURLs(std::function<int()> liveChains,
                        std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main());

  void handle(const std::vector<std::string>& urls);

  // The lines that the launch which becomes this agent prints for its own URLs: one
  // for each that the agent does not carry out, as a later launch would print it.
  static std::vector<std::string> ownOutcomeLines(const std::vector<std::string>& urls);

 private:
  // Nobody can be asked without a display: every question is answered as dismissed.
  class NobodyToAsk final : public AlertPresenter {
   public:
    AlertAnswer run(const AlertRequest&) override { return {}; }
  };

  NobodyToAsk alerts_;
  EngineUpdater updater_;
};

}  // namespace vorlane::ui
