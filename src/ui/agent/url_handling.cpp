// vorlane:// URLs as they reach the running agent: logged without their secrets,
// then carried out in order; a pair URL leads to the pairing question.

#include "ui/agent/app_delegate.h"
#include "ui/agent/url_command.h"

namespace vorlane::ui {

void AppDelegate::handleURLs(const QList<QUrl>& urls, std::optional<RequestingApplication> sender) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  for (const QUrl& url : urls) {
    const auto command = URLCommand::opened(url);
    switch (command.kind) {
      case URLCommand::Kind::start:
        break;  // the agent shows nothing but its status item until asked
      case URLCommand::Kind::show:
        if (agent_->supervisor())
          showMainWindow();
        else
          showWhenReady_ = true;
        break;
      case URLCommand::Kind::update:
        mainQueue_->async([weak] {
          if (auto self = weak.lock()) self->checkForUpdates();
        });
        break;
      case URLCommand::Kind::pair:
        mainQueue_->async([weak, token = command.token, sender] {
          if (auto self = weak.lock()) self->askToPair(token, sender);
        });
        break;
      case URLCommand::Kind::invalid:
        break;
    }
  }
}

void AppDelegate::askToPair(const QString& token, std::optional<RequestingApplication> sender) {
  // The question runs a nested event loop: this delegate must outlive it.
  auto keep = shared_from_this();
  // Once answered the status menu's pairing line is brought up to date.
  pairingQuestion_->ask(token, sender, [this] { rebuildMenu(); });
}

}  // namespace vorlane::ui
