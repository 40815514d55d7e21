/*
 * Owns the agent's long-lived parts and the order in which they start and stop. The constructor
 * builds the login item, the pairing and the analyser from the setup. startEngine then creates the
 * supervisor and the control server that targets it. terminate cancels the server before stopping
 * the supervisor and waiting for it. Quit requests and login-item changes from the server's queue
 * reach the main queue through weak pointers, so they are dropped once the agent is gone.
 */
#include "app/headless_agent.h"

#include "platform/log.h"

namespace vorlane::app {

HeadlessAgent::HeadlessAgent() : HeadlessAgent(Setup{}) {}

// Members are initialised in declaration order with setup_ first, so the later initialisers read
// setup_ and not the moved-from parameter.
HeadlessAgent::HeadlessAgent(Setup setup)
    : setup_(std::move(setup)),
      loginItem_(setup_.loginItem),
      pairing_(setup_.tokenFile.empty() ? ControlPairing::inSupportFolder()
                                        : std::make_shared<ControlPairing>(setup_.tokenFile)),
      curves_(CurvesAnalyser::create(setup_.curves)) {}

HeadlessAgent::~HeadlessAgent() { terminate(); }

void HeadlessAgent::startEngine(LoadedConfig config, const std::function<void(HeadlessAgent&)>& beforeStart) {
  supervisor_ = std::make_shared<DeviceSupervisor>(std::move(config), setup_.supervisor);
  if (beforeStart) beforeStart(*this);
  // weak_from_this is empty unless a shared_ptr owns this agent, as it does in runAgent.
  ControlServer::Targets targets{.surface = supervisor_, .app = weak_from_this(), .curves = curves_};
  auto& clock = setup_.supervisor.clock ? *setup_.supervisor.clock : platform::Clock::system();
  server_ = ControlServer::create(targets, pairing_, setup_.port, clock);
  // The server listens before the supervisor starts its engines.
  server_->start();
  supervisor_->start();
  if (setup_.onStarted) setup_.onStarted(*this);
}

void HeadlessAgent::terminate() {
  // The flag makes a second call, such as the destructor's after an explicit terminate, do
  // nothing.
  if (terminated_) return;
  terminated_ = true;
  if (server_) server_->cancel();
  if (!supervisor_) return;
  supervisor_->stop();
  // The stop runs on the supervisor's queue; what it unloads may need the main
  // queue, so the main queue is served while waiting.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto main = setup_.mainQueue;
  // This task is queued after the stop request. When it runs, it sets the flag and wakes the main
  // queue so that runUntil checks the flag again.
  supervisor_->enqueue([stopped, main](DeviceSupervisor&) {
    stopped->store(true);
    main->wake();
  });
  // The deadline is now plus kStopWait (5 s). On timeout the failure is only logged and
  // termination goes on.
  if (!main->runUntil([&] { return stopped->load(); }, main->clock().now() + kStopWait))
    Log::lifecycle().error("supervisor did not stop within %lld s",
                           static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStopWait).count()));
}

int HeadlessAgent::liveChainCount() const {
  if (!supervisor_) return 0;
  const auto snapshot = supervisor_->published().snapshot;
  // Enabled chains count as live only while the published health is running; otherwise the result
  // is 0.
  if (!snapshot.health.isRunning()) return 0;
  int n = 0;
  for (const auto& chain : snapshot.config.chains)
    if (chain.enabled) ++n;
  return n;
}

LoginItemState HeadlessAgent::loginItemState() { return loginItem_.state(); }

LoginItemSwitch HeadlessAgent::setLoginItem(bool on) {
  auto result = loginItem_.setEnabled(on);
  std::weak_ptr<HeadlessAgent> weak = weak_from_this();
  // The switch's result is returned at once, and the listener runs later on the main queue, only
  // if the agent still exists.
  setup_.mainQueue->async([weak] {
    auto self = weak.lock();
    if (self && self->onLoginItemChanged_) self->onLoginItemChanged_();
  });
  return result;
}

void HeadlessAgent::quit() {
  std::weak_ptr<HeadlessAgent> weak = weak_from_this();
  // The quit comes due kQuitDelay (300 ms) later on the main queue. It sets quitRequested_ before
  // running onQuit_.
  setup_.mainQueue->asyncAfter(kQuitDelay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->quitRequested_ = true;
    if (self->onQuit_) self->onQuit_();
  });
}

}  // namespace vorlane::app
