/*
 * Runs the agent on the main thread. It builds a HeadlessAgent from the setup and starts its
 * engine with the loaded configuration. It then serves the main queue until a termination signal
 * or the agent's quit sets a shared stop flag, and finally terminates and drops the agent.
 */
#include "app/agent_run.h"

#include <atomic>

#include "platform/dispatch.h"
#include "platform/log.h"

namespace vorlane::app {

int runAgent(const std::function<LoadedConfig()>& loadConfig, TerminationSignals& termination, HeadlessAgent::Setup setup) {
  Log::lifecycle().notice("agent launched");
  // Copied before `setup` is moved into the agent, which is why the queue stays reachable here.
  const auto mainQueue = setup.mainQueue;
  auto agent = std::make_shared<HeadlessAgent>(std::move(setup));
  agent->startEngine(loadConfig());
  // The main thread serves the main queue until a termination signal or a quit.
  std::atomic<bool> stopping{false};
  {
    // Waking the queue makes runUntil look at the flag again at once, instead of only when other
    // work arrives.
    platform::TerminationWatch watch(termination, [&] {
      stopping = true;
      mainQueue->wake();
    });
    agent->setOnQuit([&] { stopping = true; });
    mainQueue->runUntil([&] { return stopping.load(); });
  }
  agent->terminate();
  agent.reset();
  Log::lifecycle().notice("agent clean shutdown");
  return 0;
}

}  // namespace vorlane::app
