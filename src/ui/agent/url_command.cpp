#include "ui/agent/url_command.h"

#include <QUrlQuery>
#include <string_view>

#include "control/control_pairing.h"
#include "platform/log.h"
#include "platform/text.h"

namespace vorlane::ui {
namespace {

// Whether a query item of a vorlane: URL named `name` (percent-decoded) holds a token
// where a pair URL's query is shown: "token" in any case, since a token sent under
// "TOKEN" is as secret as one the agent takes (pairing takes only "token" itself).
bool isTokenItemName(std::string_view name) { return platform::text::equalLowercased(name, "token"); }

}  // namespace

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
  const QString hidden = QStringLiteral("…");
  // A URL too broken to take apart may still carry a token: it is never shown.
  if (!url.isValid()) return QStringLiteral("vorlane://…");
  QUrl shown(url);
  // Nothing of ours travels in a fragment or in user-info, so whatever does is not shown.
  if (!url.userInfo().isEmpty()) shown.setUserInfo(hidden);
  if (parse(url).kind != Kind::pair) {
    // A token can hide in a query in many forms ("x=1;token=…", "token%3D…"): only a
    // query that pairs is taken apart well enough to show.
    shown.setQuery(QString());
    shown.setFragment(QString());
  } else {
    if (url.hasFragment()) shown.setFragment(hidden);
    auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (auto& [name, value] : items)
      if (isTokenItemName(name.toStdString())) value = hidden;
    QUrlQuery clean;
    clean.setQueryItems(items);
    shown.setQuery(clean);
  }
  if (!shown.isValid()) return QStringLiteral("vorlane://…");
  return shown.toString();
}

}  // namespace vorlane::ui
