#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <string>

namespace vorlane::ui {

// The meaning of one vorlane:// URL.
struct URLCommand {
  enum class Kind { start, show, update, pair, invalid };
  Kind kind = Kind::invalid;
  QString token;  // pair only

  static URLCommand parse(const QUrl& url);
  // `url` parsed and logged as an agent takes it: "unknown URL …" when invalid, else
  // "opened by URL: …", redacted either way.
  static URLCommand opened(const QUrl& url);
  // The URL's text for logs and for the launcher's lines: its scheme, host and path,
  // its user-info shown as "…"; a query only for a pair URL that pairs, with the value
  // of every item named "token" in any case shown as "…" (and its fragment as "…").
  static QString redacted(const QUrl& url);

  bool operator==(const URLCommand&) const = default;
};

// A URL as a launch's arguments and the URL socket carry it, as text.
inline QUrl urlOf(const std::string& text) { return QUrl(QString::fromStdString(text)); }

}  // namespace vorlane::ui
