#include "ui/url_command.h"

#include <QUrlQuery>

#include "control/control_pairing.h"

namespace vorlane::ui {

// Turns a vorlane: URL into a command and masks pairing tokens for display. parse takes the
// command word from the host or, when there is no host, from the path, ignoring case, and returns
// an empty command for anything it does not know. redacted rewrites every token value to "…".
URLCommand URLCommand::parse(const QUrl& url) {
  if (!url.isValid() || url.scheme().toLower() != "vorlane") return {};
  QString word = url.host();
  if (word.isEmpty()) {
    // This is the path form, e.g. "vorlane:/Show/" gives "Show", which becomes "show".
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
  // Only the first token item counts. If it is empty or not well-formed the whole URL is refused,
  // even when a later token would pass, and a pair URL with no token is refused too.
  for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (name != "token") continue;
    if (value.isEmpty() || !ControlPairing::isWellFormed(value.toStdString())) return {};
    return {Kind::pair, value};
  }
  return {};
}

QString URLCommand::redacted(const QUrl& url) {
  // A URL too broken to take apart may still carry a token: it is never shown.
  if (!url.isValid()) return QStringLiteral("vorlane://…");
  if (!url.hasQuery()) return url.toString();
  QUrlQuery query(url);
  auto items = query.queryItems(QUrl::FullyDecoded);
  bool any = false;
  for (auto& [name, value] : items)
    if (name == "token") {
      value = QStringLiteral("…");
      any = true;
    }
  if (!any) return url.toString();
  QUrl rebuilt(url);
  QUrlQuery clean;
  clean.setQueryItems(items);
  rebuilt.setQuery(clean);
  if (!rebuilt.isValid()) return QStringLiteral("vorlane://…");
  return rebuilt.toString();
}

}  // namespace vorlane::ui
