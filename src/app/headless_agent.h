#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/login_item.h"
#include "control/control_pairing.h"
#include "control/control_server.h"
#include "control/engine_lifecycle.h"
#include "curves/analyser/curves_analyser.h"
#include "model/config.h"
#include "supervisor/device_supervisor.h"

namespace vorlane::app {

// The agent's long-lived parts and how they start and stop: the device supervisor,
// the Curves analyser and the control server that serves the companion, with the
// application's side of the control protocol (login item, quitting). Everything
// here runs on the main thread, except the lifecycle operations the control server
// calls on its own queue.
class HeadlessAgent final : public EngineLifecycle, public std::enable_shared_from_this<HeadlessAgent> {
 public:
  static constexpr platform::Duration kQuitDelay = std::chrono::milliseconds(300);
  // How long termination waits for the supervisor to stop its engines.
  static constexpr platform::Duration kStopWait = std::chrono::seconds(5);

  struct Setup {
    uint16_t port = ControlServer::kDefaultPort;
    // Empty: the support folder's "control-token" (none without a support folder:
    // a pairing then holds for the run only).
    std::filesystem::path tokenFile;
    DeviceSupervisor::Environment supervisor{};
    CurvesAnalyser::Environment curves{};
    LoginItem::Setup loginItem{};
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
    // Run once the server listens and the supervisor has been started.
    std::function<void(HeadlessAgent&)> onStarted;
  };

  HeadlessAgent();
  explicit HeadlessAgent(Setup setup);
  ~HeadlessAgent() override;

  // Creates the supervisor with `config` (and what the load found wrong with the
  // file), the control server with the supervisor,
  // this agent and the analyser as its targets, starts the server, then the supervisor.
  // `beforeStart` runs once the supervisor exists, before anything starts (to hook
  // its callbacks).
  void startEngine(LoadedConfig config, const std::function<void(HeadlessAgent&)>& beforeStart = {});
  // Cancels the server, stops the supervisor and waits for that (serving the main
  // queue meanwhile, at most kStopWait). Safe to call twice.
  void terminate();

  // The chains carrying live audio now, from the supervisor's publication: the
  // enabled ones while the health is running, else none.
  int liveChainCount() const;

  // Set on the main thread kQuitDelay after a quit request.
  bool quitRequested() const { return quitRequested_.load(); }
  // Run on the main thread when a quit request comes due.
  void setOnQuit(std::function<void()> onQuit) { onQuit_ = std::move(onQuit); }
  // Run on the main thread after the control server switched the login item.
  void setOnLoginItemChanged(std::function<void()> changed) { onLoginItemChanged_ = std::move(changed); }

  // EngineLifecycle, called on the control server's queue.
  LoginItemState loginItemState() override;
  LoginItemSwitch setLoginItem(bool on) override;
  void quit() override;

  const std::shared_ptr<DeviceSupervisor>& supervisor() const { return supervisor_; }
  const std::shared_ptr<ControlServer>& controlServer() const { return server_; }
  const std::shared_ptr<CurvesAnalyser>& curves() const { return curves_; }
  const std::shared_ptr<ControlPairing>& pairing() const { return pairing_; }
  LoginItem& loginItem() { return loginItem_; }
  const Setup& setup() const { return setup_; }

 private:
  Setup setup_;
  LoginItem loginItem_;
  std::shared_ptr<ControlPairing> pairing_;
  std::shared_ptr<CurvesAnalyser> curves_;
  std::shared_ptr<DeviceSupervisor> supervisor_;
  std::shared_ptr<ControlServer> server_;
  std::atomic<bool> quitRequested_{false};
  std::function<void()> onQuit_;
  std::function<void()> onLoginItemChanged_;
  bool terminated_ = false;
};

}  // namespace vorlane::app
