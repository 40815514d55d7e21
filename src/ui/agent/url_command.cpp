#include "ui/agent/url_command.h"

#include <QUrlQuery>
#include <string_view>

#include "control/control_pairing.h"
#include "platform/log.h"
#include "platform/url_text.h"

namespace vorlane::ui {

URLCommand URLCommand::parse(const QUrl& url) {
  if (!url.isValid() || url.scheme().toLower() != "vorlane") return {};
  QString word = url.host();
  if (word.isEmpty()) {
    word = url.path();
    while (word.startsWith('/')) word.remove(0, 1);
    while (word.endsWith('/')) word.chop(1);
  }
  word = word.toLower();
  if (word == "start") return {Kind::start, {}};
  if (word == "show") return {Kind::show, {}};
  if (word == "update") return {Kind::update, {}};
  if (word != "pair") return {};
  const QUrlQuery query(url);
  // Only the first item named token counts. An empty or malformed value makes the whole URL
  // invalid rather than falling through to a later token item.
  for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (name != "token") continue;
    if (value.isEmpty() || !ControlPairing::isWellFormed(value.toStdString())) return {};
    return {Kind::pair, value};
  }
  return {};
}

URLCommand URLCommand::opened(const QUrl& url) {
  const auto command = parse(url);
  const std::string shown = redacted(url).toStdString();
  if (command.kind == Kind::invalid)
    Log::lifecycle().error("unknown URL %{public}s", shown);
  else
    Log::lifecycle().notice("opened by URL: %{public}s", shown);
  return command;
}

QString URLCommand::redacted(const QUrl& url) {
  // A URL too broken to take apart may still carry a token: it is never shown.
  if (!url.isValid()) return QStringLiteral("vorlane://…");
  return QString::fromStdString(platform::url::redacted(url.toString().toStdString()));
}

}  // namespace vorlane::ui
