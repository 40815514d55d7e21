#include "ui/agent/desktop_agent.h"

// Before Qt, whose `signals` keyword would clash with its parameter names.
#include "app/agent_run.h"
#include "app/command_line.h"

#include <QApplication>
#include <QList>
#include <QUrl>
#include <iostream>
#include <memory>
#include <optional>

#include "platform/log.h"
#include "ui/agent/agent_launch.h"
#include "ui/agent/app_delegate.h"
#include "ui/agent/desktop_display.h"
#include "ui/agent/headless_urls.h"
#include "ui/agent/url_command.h"
#include "ui/agent/url_socket.h"
#include "ui/common/palette.h"
#include "ui/common/qt_main_queue.h"
#include "ui/routing/routing_window.h"

namespace vorlane::ui {
namespace {

// Listens for URLs from later launches in the folder of the agent's lock; none when
// no runtime folder was usable.
std::unique_ptr<URLSocket> listenForURLs(const std::optional<std::filesystem::path>& folder, bool canAsk,
                                         URLSocket::Received received) {
  if (!folder) {
    Log::lifecycle().notice("no runtime folder: vorlane:// URLs reach only a starting agent");
    return nullptr;
  }
  try {
    return std::make_unique<URLSocket>(*folder / URLSocket::kFileName, canAsk, std::move(received));
  } catch (const std::exception& e) {
    Log::lifecycle().error("URL socket: %{public}s", std::string(e.what()));
    return nullptr;
  }
}

QList<QUrl> toQUrls(const std::vector<std::string>& urls) {
  QList<QUrl> out;
  for (const auto& u : urls) out.push_back(urlOf(u));
  return out;
}

int runWithStatusItem(int argc, char** argv, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& launchURLs, const std::function<LoadedConfig()>& loadConfig,
                      const std::optional<std::filesystem::path>& folder, DesktopDisplay& display) {
  // Qt is told the platform that was tried, so that it opens no other one. Qt keeps
  // pointers into its arguments for the application's life.
  std::vector<std::string> qtTexts = display.argumentsForQt(std::vector<std::string>(argv, argv + argc));
  std::vector<char*> qtArguments;
  for (auto& text : qtTexts) qtArguments.push_back(text.data());
  int qtArgc = static_cast<int>(qtArguments.size());
  qtArguments.push_back(nullptr);
  QApplication application(qtArgc, qtArguments.data());
  display.probeConnection = {};  // Qt holds its own connection now
  QApplication::setQuitOnLastWindowClosed(false);  // an agent outlives its windows
  QApplication::setApplicationName("Vorlane");
  QApplication::setDesktopFileName("com.quessa.agent");
  Palette::applyApplicationStyle();
  QtMainQueue mainQueue;

  RoutingWindow routingWindow;
  std::weak_ptr<AppDelegate> weak;  // set once the delegate exists
  AppDelegate::Ports ports;
  ports.loadConfig = loadConfig;
  ports.openRoutingWindow = [&routingWindow, &weak] { routingWindow.show(weak.lock()); };
  ports.windowsOpen = [&routingWindow, &weak] {
    const auto d = weak.lock();
    return routingWindow.isOpen() || (d && d->editorPagesOpen());
  };
  auto delegate = std::make_shared<AppDelegate>(app::HeadlessAgent::Setup{}, std::move(ports), arguments);
  weak = delegate;
  auto main = platform::DispatchQueue::main();
  auto socket = listenForURLs(folder, true,
                              [weak, main](std::vector<std::string> urls, std::optional<RequestingApplication> sender) {
                                main->async([weak, urls = std::move(urls), sender = std::move(sender)] {
                                  if (auto d = weak.lock()) d->handleURLs(toQUrls(urls), sender);
                                });
                              });

  app::TerminationSignals termination;
  std::optional<platform::TerminationWatch> watch;
  watch.emplace(termination, [main] { main->async([] { QCoreApplication::quit(); }); });
  delegate->launch();
  if (!launchURLs.empty()) {
    // Handled once the launch sequence has run, as a URL that started the agent.
    main->async([weak, urls = launchURLs] {
      if (auto d = weak.lock()) d->handleURLs(toQUrls(urls));
    });
  }
  const int status = application.exec();
  watch.reset();
  socket.reset();
  delegate->terminate();
  delegate.reset();
  return status;
}

// The agent without a display: it carries out the URLs that need none, its own and
// a later launch's, and its launch says what became of the others.
int runHeadless(const std::vector<std::string>& urls, const std::function<LoadedConfig()>& loadConfig,
                const std::optional<std::filesystem::path>& folder) {
  auto main = platform::DispatchQueue::main();
  auto agent = std::make_shared<std::weak_ptr<app::HeadlessAgent>>();  // set once it has started
  auto handler = std::make_shared<HeadlessURLs>([agent] {
    const auto a = agent->lock();
    return a ? a->liveChainCount() : 0;
  });
  // Later launches still find this agent, so they do not start a second one.
  std::weak_ptr<HeadlessURLs> weak = handler;
  auto socket = listenForURLs(folder, false,
                              [weak, main](std::vector<std::string> received, std::optional<RequestingApplication>) {
                                main->async([weak, received = std::move(received)] {
                                  if (auto h = weak.lock()) h->handle(received);
                                });
                              });
  for (const auto& line : HeadlessURLs::ownOutcomeLines(urls)) std::cerr << line << std::endl;
  // Handled once the engine has started, as a URL that started the agent.
  if (!urls.empty()) main->async([handler, urls] { handler->handle(urls); });
  app::HeadlessAgent::Setup setup;
  setup.onStarted = [agent](app::HeadlessAgent& started) { *agent = started.weak_from_this(); };
  app::TerminationSignals termination;
  return app::runAgent(loadConfig, termination, std::move(setup));
}

}  // namespace

int runDesktopAgent(int argc, char** argv, const std::vector<std::string>& arguments,
                    const std::function<LoadedConfig()>& loadConfig) {
  // One agent per user: a launch hands its URLs, or a request to show the window, to
  // the agent already running, and becomes the agent only when there is none.
  const auto urls = app::urlArguments(arguments);
  auto folders = platform::ipc::RuntimeFolders::forThisUser(URLSocket::kFileName);
  auto launch = AgentLaunch::reach(folders, urls, std::cout, std::cerr);
  if (launch.exitStatus) return *launch.exitStatus;
  // Qt would make a relative runtime folder under the working folder.
  platform::ipc::RuntimeFolders::dropRelativeXdgRuntimeDir();
  // Qt reads its own switches from `argv`, as they are now.
  DesktopDisplay display = DesktopDisplay::probe(DesktopDisplay::systemProbes(),
                                                 std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (display.usable) return runWithStatusItem(argc, argv, arguments, urls, loadConfig, launch.folder, display);

  Log::lifecycle().notice("%{public}s: running without a status item", display.problem);
  return runHeadless(urls, loadConfig, launch.folder);
}

}  // namespace vorlane::ui
