#include "ui/agent/agent_launch.h"

#include <ostream>
#include <random>
#include <thread>

#include "platform/ipc/local_message_client.h"
#include "platform/log.h"
#include "ui/agent/url_command.h"
#include "ui/agent/url_socket.h"

namespace vorlane::ui {
namespace {

using platform::ipc::LocalExchange;

// A running agent answered, or was reached, and did not take what was asked.
int didNotTake(std::ostream& err, const std::vector<std::string>& urls, const std::string& reason) {
  err << "vorlane: the running agent did not take " << (urls.empty() ? "the request to show its window" : "the URL")
      << (reason.empty() ? "" : ": " + reason) << std::endl;
  return 1;
}

// The agent's answer, one line per URL.
std::vector<std::string> answerLines(const std::string& answer) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string::npos) end = answer.size();
    lines.push_back(answer.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// What a launch asks of the agent: its URLs, or with none, to show its window.
std::vector<std::string> asked(const std::vector<std::string>& urls) {
  return urls.empty() ? std::vector<std::string>{"vorlane://show"} : urls;
}

// Reports the agent's answers; the exit status.
int report(const std::vector<std::string>& urls, const std::string& answer, std::ostream& out, std::ostream& err) {
  const auto lines = answerLines(answer);
  if (lines.empty()) return didNotTake(err, urls, "it closed without answering");
  const auto sent = asked(urls);
  if (lines.size() != sent.size()) return didNotTake(err, urls, "its answer was not understood");
  std::vector<std::string> reported;
  for (size_t i = 0; i < sent.size(); ++i) {
    reported.push_back(AgentLaunch::outcomeLine(sent[i], lines[i]));
    if (reported.back().empty()) return didNotTake(err, urls, "its answer was not understood");
  }
  if (urls.empty()) {
    if (lines[0] == URLSocket::kOK) {
      out << "Vorlane is already running: asked it to show its window." << std::endl;
      return 0;
    }
    // The agent runs; it has no window to show.
    if (lines[0] == URLSocket::kNoDisplay) {
      out << "Vorlane is already running without a display: it cannot show a window." << std::endl;
      return 0;
    }
    return didNotTake(err, urls, "");
  }
  int status = 0;
  for (size_t i = 0; i < urls.size(); ++i) {
    const bool ok = lines[i] == URLSocket::kOK;
    (ok ? out : err) << reported[i] << std::endl;
    if (!ok) status = 1;
  }
  return status;
}

// What a launch does with one exchange: done (an exit status), or nobody listens.
std::optional<int> handOver(const LocalExchange& exchange, const std::vector<std::string>& urls, std::ostream& out,
                            std::ostream& err) {
  switch (exchange.outcome) {
    case LocalExchange::Outcome::answered:
      return report(urls, exchange.answer, out, err);
    case LocalExchange::Outcome::otherUser:
      err << "vorlane: " << exchange.reason << std::endl;
      return 1;
    case LocalExchange::Outcome::failed:
      return didNotTake(err, urls, exchange.reason);
    case LocalExchange::Outcome::noServer:
      break;
  }
  return std::nullopt;
}

// The usable folder, other than the one of `own`, whose agent lock another launch
// holds now; none when every other one is free.
std::optional<std::filesystem::path> heldElsewhere(const platform::ipc::RuntimeFolders& folders,
                                                   const platform::ipc::InstanceLock& own) {
  for (const auto& folder : folders.usable()) {
    const auto file = folder / URLSocket::kLockFileName;
    if (!own.holds(file) && platform::ipc::InstanceLock::isHeld(file)) return folder;
  }
  return std::nullopt;
}

}  // namespace

std::string AgentLaunch::outcomeLine(const std::string& url, const std::string& answer) {
  const QUrl parsed(QString::fromStdString(url));
  const char* outcome = nullptr;
  if (answer == URLSocket::kOK)
    outcome = ": handed to the running Vorlane";
  else if (answer == URLSocket::kUnknown)
    outcome = ": not a Vorlane command";
  else if (answer == URLSocket::kNoDisplay)
    outcome = URLCommand::parse(parsed).kind == URLCommand::Kind::pair ? ": pairing needs the desktop session"
                                                                       : ": needs the desktop session";
  if (!outcome) return {};
  return URLCommand::redacted(parsed).toStdString() + outcome;
}

AgentLaunch AgentLaunch::reach(platform::ipc::RuntimeFolders& folders, const std::vector<std::string>& urls,
                               std::ostream& out, std::ostream& err, platform::Duration lockWait) {
  AgentLaunch launch;
  const std::string message = URLSocket::encode(asked(urls));
  // An agent that another environment of this user started may listen in any of them.
  const auto askEveryFolder = [&]() -> std::optional<int> {
    for (const auto& folder : folders.usable())
      if (auto status = handOver(LocalExchange::run(folder / URLSocket::kFileName, message), urls, out, err))
        return status;
    return std::nullopt;
  };
  if ((launch.exitStatus = askEveryFolder())) return launch;
  const auto giveUp = std::chrono::steady_clock::now() + lockWait;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause(20, 60);
  for (;;) {
    auto claim = folders.claim(URLSocket::kLockFileName);
    if (!claim) {
      Log::lifecycle().error("no usable runtime folder: running without the one-agent guard");
      return launch;
    }
    // Where another launch holds a lock: it is becoming the agent there, or is the agent.
    std::filesystem::path busy = claim->folder;
    if (claim->attempt.lock) {
      const auto other = heldElsewhere(folders, *claim->attempt.lock);
      if (!other) {
        launch.lock = std::move(claim->attempt.lock);
        launch.folder = claim->folder;
        return launch;
      }
      // Never waits holding a lock: two launches that each hold their own and find the
      // other's taken would wait on each other.
      claim->attempt.lock.reset();
      busy = *other;
    }
    // Its socket is there in a moment.
    if ((launch.exitStatus = askEveryFolder())) return launch;
    if (std::chrono::steady_clock::now() >= giveUp) {
      // No agent answered: this launch neither handed anything over nor started one.
      err << "vorlane: not started: another launch holds the agent lock in " << busy.string()
          << ", and nothing answers at " << (busy / URLSocket::kFileName).string() << std::endl;
      launch.exitStatus = 1;
      return launch;
    }
    // A random pause, so that two launches that keep meeting fall out of step.
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
  }
}

}  // namespace vorlane::ui
