/*
 * Produces a loggable form of a URL by splitting the text in order into scheme, fragment, query,
 * authority and path, then rebuilding it from those parts. The scheme and host are lower-cased,
 * user-info becomes "…", and the port and path are kept as written. The query and fragment are
 * dropped unless the URL is a vorlane pair URL whose first item named "token" holds a well-formed
 * token. In that case the items are rebuilt one by one.
 */
#include "platform/url_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/text.h"

namespace vorlane::platform::url {
namespace {

constexpr std::string_view kHidden = "…";

// Returns -1 for a non-hex character, and callers test for that before using the value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%74oken" is "token": the names and values of a query, percent-decoded.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as written ("%7g" stays "%7g"). Decoding
    // happens after the query is split, so "%26" never splits an item.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A scheme starts with a letter and goes on with letters, digits, "+", "-" or ".". "a b:c" fails
// at the space, so the whole text is then read as a path.
bool isSchemeText(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

struct QueryItem {
  std::string_view raw;  // as written
  std::string name, value;  // percent-decoded
};

// Splits on "&" and skips empty pieces; "a=1&&b" gives two items. The loop runs while from <= size
// so the piece after the last "&" is read. An item with no "=" gets an empty value.
std::vector<QueryItem> itemsOf(std::string_view query) {
  std::vector<QueryItem> items;
  size_t from = 0;
  while (from <= query.size()) {
    const size_t end = std::min(query.find('&', from), query.size());
    const std::string_view raw = query.substr(from, end - from);
    if (!raw.empty()) {
      const size_t equals = raw.find('=');
      items.push_back({raw, percentDecoded(raw.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : percentDecoded(raw.substr(equals + 1))});
    }
    from = end + 1;
  }
  return items;
}

}  // namespace

bool isWellFormedToken(std::string_view token) {
  // Both bounds are inclusive: 32 and 128 characters pass.
  if (token.size() < 32 || token.size() > 128) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool isVorlaneURL(std::string_view text) {
  // "vorlane:" is 8 bytes, and the prefix is compared lower-cased so "VORLANE:x" also counts.
  if (text.size() <= 8) return false;  // the scheme alone names nothing
  return text::equalLowercased(text.substr(0, 8), "vorlane:");
}

std::string redacted(std::string_view text) {
  // A text without a scheme ("show") is a path, with whatever follows it.
  const size_t colon = text.find(':');
  const bool hasScheme = colon != std::string_view::npos && isSchemeText(text.substr(0, colon));
  const std::string scheme = hasScheme ? text::lowercased(text.substr(0, colon)) : std::string();
  std::string_view rest = hasScheme ? text.substr(colon + 1) : text;
  const size_t fragmentAt = rest.find('#');
  const bool hasFragment = fragmentAt != std::string_view::npos;
  // The fragment is cut before "?" is looked for, so a "?" inside the fragment never starts a
  // query.
  rest = rest.substr(0, fragmentAt);
  const size_t queryAt = rest.find('?');
  const bool hasQuery = queryAt != std::string_view::npos;
  const std::string_view query = hasQuery ? rest.substr(queryAt + 1) : std::string_view();
  rest = rest.substr(0, queryAt);

  std::string shown = hasScheme ? scheme + ":" : std::string();
  std::string host;
  if (rest.substr(0, 2) == "//") {
    const size_t authorityEnd = std::min(rest.find('/', 2), rest.size());
    std::string_view authority = rest.substr(2, authorityEnd - 2);
    rest = rest.substr(authorityEnd);
    shown += "//";
    // The last "@" is used, so user-info that contains "@" is hidden whole: "a@b@host" shows
    // "…@host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      shown += std::string(kHidden) + "@";
      authority = authority.substr(at + 1);
    }
    // The host is the authority without a port (after the brackets of an IPv6 address).
    const size_t bracket = authority.rfind(']');
    // The search for ":" starts at "]" so an IPv6 address's colons are skipped: "[::1]:80" gives
    // host "[::1]" and port ":80".
    const size_t portAt = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
    host = text::lowercased(authority.substr(0, portAt));
    shown += host + std::string(portAt == std::string_view::npos ? std::string_view() : authority.substr(portAt));
  }
  shown += rest;  // the path

  // The command word: the host, else the path without its slashes.
  std::string_view word = host;
  if (word.empty()) {
    word = rest;
    while (!word.empty() && word.front() == '/') word.remove_prefix(1);
    while (!word.empty() && word.back() == '/') word.remove_suffix(1);
  }
  // Any URL that does not pair returns here, without its query or fragment.
  if (!hasQuery || scheme != "vorlane" || !text::equalLowercased(word, "pair")) return shown;
  const std::vector<QueryItem> items = itemsOf(query);
  // This check compares the decoded name exactly, so "Token" does not count here. The loop below
  // still hides "Token" values.
  const auto token = std::find_if(items.begin(), items.end(), [](const QueryItem& i) { return i.name == "token"; });
  if (token == items.end() || !isWellFormedToken(token->value)) return shown;
  shown += "?";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) shown += "&";
    // The decoded name is shown, not the raw one: "%74oken=abc" shows "token=…".
    if (text::equalLowercased(items[i].name, "token"))
      shown += items[i].name + "=" + std::string(kHidden);
    else
      shown += items[i].raw;
  }
  // The fragment is never shown, only marked.
  if (hasFragment) shown += "#" + std::string(kHidden);
  return shown;
}

std::string shownArgument(std::string_view argument) {
  return isVorlaneURL(argument) ? redacted(argument) : std::string(argument);
}

}  // namespace vorlane::platform::url
