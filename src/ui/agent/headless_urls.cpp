#include "ui/agent/headless_urls.h"

#include <QUrl>

#include "platform/log.h"
#include "ui/agent/agent_launch.h"
#include "ui/agent/url_command.h"
#include "ui/agent/url_socket.h"

namespace vorlane::ui {
// The updater gets the NobodyToAsk presenter, so any question it raises is answered as dismissed.
// alerts_ is declared before updater_, so it already exists when passed.
HeadlessURLs::HeadlessURLs(std::function<int()> liveChains, std::shared_ptr<platform::DispatchQueue> mainQueue)
    : updater_(std::move(liveChains), systemUpdates(), alerts_, std::move(mainQueue)) {}

void HeadlessURLs::handle(const std::vector<std::string>& urls) {
  int notHandled = 0;
  for (const auto& url : urls) {
    switch (URLCommand::opened(urlOf(url)).kind) {
      case URLCommand::Kind::start:
        break;  // no window to hide
      case URLCommand::Kind::update:
        updater_.checkForUpdates();
        break;
      case URLCommand::Kind::show:
      case URLCommand::Kind::pair:
        ++notHandled;
        break;
      case URLCommand::Kind::invalid:
        break;
    }
  }
  // One line for the whole batch: three show or pair URLs give "3 URL(s) not handled".
  if (notHandled > 0) Log::lifecycle().notice("%d URL(s) not handled: no display to ask on", notHandled);
}

std::vector<std::string> HeadlessURLs::ownOutcomeLines(const std::vector<std::string>& urls) {
  std::vector<std::string> lines;
  for (const auto& url : urls) {
    // Uses parse rather than opened, so nothing is logged here. With canAsk false, an invalid URL
    // gets kUnknown, and show and pair get kNoDisplay.
    const std::string answer = URLSocket::answerFor(URLCommand::parse(urlOf(url)), false);
    if (answer != URLSocket::kOK) lines.push_back(AgentLaunch::outcomeLine(url, answer));
  }
  return lines;
}

}  // namespace vorlane::ui
