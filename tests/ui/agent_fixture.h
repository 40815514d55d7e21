#pragma once

// A desktop agent on a simulated machine: one device, the default simulated
// plug-ins, a pumped main queue that Qt's event loop drives, a temporary home.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "app/headless_agent.h"
#include "fake_alerts.h"
#include "platform/log.h"
#include "platform/sim/au/au_sim_components.h"
#include "platform/sim/audio/sim_machine.h"
#include "platform/sim/midi/midi_sim_system.h"
#include "qt_test_app.h"
#include "support/agent_rig.h"
#include "ui/agent/app_delegate.h"
#include "ui/common/qt_main_queue.h"

namespace vorlane::ui::testing {

namespace sim = platform::sim;

inline const std::string kToken = "ui-agent-token_0123456789abcdef012345";
inline const std::string kOtherToken = "ui-other-token_0123456789abcdef012345";

struct DesktopAgentFixture : ::testing::Test, vorlane::testing::AgentRig {
  std::unique_ptr<QtMainQueue> bridge;
  FakeAlerts alerts;
  int windowOpens = 0;
  int terminations = 0;
  std::vector<std::filesystem::path> revealed;
  bool fileManagerOpens = true;  // whether showing a file in the file manager succeeds

  DesktopAgentFixture() : AgentRig("ui-dev", "UI Test Device") {
    testApp();
    bridge = std::make_unique<QtMainQueue>(mainQueue);
  }

  AppDelegate::Ports ports(Config config = {}) {
    AppDelegate::Ports p;
    p.alerts = &alerts;
    p.trayAvailable = [] { return true; };
    p.openRoutingWindow = [this] { windowOpens++; };
    p.revealFile = [this](const std::filesystem::path& f) {
      revealed.push_back(f);
      return fileManagerOpens;
    };
    p.terminate = [this] { terminations++; };
    p.loadConfig = [config] { return config; };
    return p;
  }

  // The simulated keyboard played into the pad instrument on the fixture's device.
  static Chain padChain(const std::string& name = "Keys") {
    Chain c;
    c.name = name;
    c.deviceUID = "ui-dev";
    c.source = ChainSource::midi({"Sim Keyboard"});
    c.outputChannels = {1, 2};
    c.plugin = "Sim Pad";
    return c;
  }

  std::shared_ptr<AppDelegate> makeDelegate(Config config = {}, std::vector<std::string> arguments = {}) {
    return std::make_shared<AppDelegate>(agentSetup(), ports(std::move(config)), std::move(arguments));
  }

  // The status menu's lines as shown: separators as "-".
  static std::vector<std::string> lines(QMenu& menu) {
    std::vector<std::string> out;
    for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
  }
  // Its first `count` lines; fewer when it has fewer.
  static std::vector<std::string> firstLines(QMenu& menu, size_t count) {
    std::vector<std::string> all = lines(menu);
    all.resize(std::min(all.size(), count));
    return all;
  }
  static QAction* item(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
      if (a->text() == text) return a;
    return nullptr;
  }
};

}  // namespace vorlane::ui::testing
