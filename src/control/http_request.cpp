/*
 * Turns the raw bytes of one connection into an HTTPRequest. The head runs up to the first blank
 * line and must be valid UTF-8; it is split into a request line and headers, and everything after
 * it becomes the body, which counts as complete once it holds content-length bytes. Content-length
 * is read as signed decimal, and anything unreadable becomes 0. The JSON accessors parse the body
 * again on every call, depth-capped, and read anything but an object as an empty one.
 */
#include "control/http_request.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "control/http_text.h"
#include "model/json_reading.h"
#include "platform/text.h"

namespace vorlane {
namespace {

// Both headLength and parse look for the first occurrence, so the same sequence inside a body
// never moves the end of the head.
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// The body as a JSON object; anything else (not JSON, nested too deeply, not an
// object) reads as an empty one. Returned as parsed: nothing here copies a document.
nlohmann::json objectOf(const std::string& body) {
  auto doc = vorlane::json::parseOrDiscarded(body, HTTPRequest::kMaxJsonDepth);
  // A discarded or non-object value becomes an empty object, so callers can always use find on the
  // result.
  if (!doc.is_object()) return nlohmann::json::object();
  return doc;
}

}  // namespace

std::optional<size_t> HTTPRequest::headLength(std::string_view bytes) {
  const auto end = bytes.find(kHeadEnd);
  if (end == std::string_view::npos) return std::nullopt;
  // Example: for "GET / HTTP/1.1\r\n\r\n" the search finds 14, so the result is 18, the offset of
  // the first body byte.
  return end + kHeadEnd.size();
}

int64_t HTTPRequest::parseContentLength(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  // Only one sign is taken. "+-5", " 5" or a lone "-" leave no leading digit and give 0.
  if (value.empty() || value.front() < '0' || value.front() > '9') return 0;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), magnitude);
  // Trailing bytes ("12abc") or a value too big for uint64 give 0 rather than a partial number.
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // A magnitude of INT64_MAX+1 maps straight to INT64_MIN, because negating it as int64 would
    // overflow; anything larger gives 0.
    if (magnitude > kMax + 1) return 0;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  return magnitude > kMax ? 0 : static_cast<int64_t>(magnitude);
}

std::optional<HTTPRequest> HTTPRequest::parse(std::string_view bytes) {
  const auto headEnd = bytes.find(kHeadEnd);
  if (headEnd == std::string_view::npos) return std::nullopt;
  const std::string_view head = bytes.substr(0, headEnd);
  if (!platform::text::isValidUtf8(head)) return std::nullopt;

  HTTPRequest request;
  size_t lineStart = 0;
  bool firstLine = true;
  // The head excludes the final CRLF pair, so the last line has no CRLF. Its find returns npos,
  // and the loop ends after handling that line.
  for (;;) {
    const auto lineEnd = head.find("\r\n", lineStart);
    const std::string_view line =
        head.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
    if (firstLine) {
      // Single spaces separate the words; two spaces in a row make an empty word.
      const auto firstSpace = line.find(' ');
      // A request line with no space cannot be read. With one space, the path runs to the end of
      // the line: "get /health" gives method "GET" and path "/health".
      if (firstSpace == std::string_view::npos) return std::nullopt;
      const auto secondSpace = line.find(' ', firstSpace + 1);
      request.method = platform::text::uppercased(line.substr(0, firstSpace));
      request.path = std::string(line.substr(
          firstSpace + 1, secondSpace == std::string_view::npos ? std::string_view::npos : secondSpace - firstSpace - 1));
      firstLine = false;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      request.headers.insert_or_assign(
          platform::text::lowercased(control_text::trimSpacesAndTabs(line.substr(0, colon))),
          std::string(control_text::trimSpacesAndTabs(line.substr(colon + 1))));
    }
    if (lineEnd == std::string_view::npos) break;
    lineStart = lineEnd + 2;
  }

  const auto length = request.headers.find("content-length");
  request.contentLength = length == request.headers.end() ? 0 : parseContentLength(length->second);
  // Bytes beyond content-length stay in the body too.
  request.body = std::string(bytes.substr(headEnd + kHeadEnd.size()));
  // Example: with content-length 5, body "abc" is incomplete and "abcdef" is complete. Zero or any
  // negative length is complete at once; the cast happens only when the length is positive.
  request.isComplete = request.contentLength <= 0 || request.body.size() >= static_cast<uint64_t>(request.contentLength);
  return request;
}

std::optional<std::string> HTTPRequest::jsonString(const std::string& key) const {
  const auto doc = objectOf(body);
  const auto it = doc.find(key);
  // A value of the wrong type gives none: {"on": "true"} read with jsonBool is absent.
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> HTTPRequest::jsonBool(const std::string& key) const {
  const auto doc = objectOf(body);
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

nlohmann::json HTTPRequest::jsonObject() const { return objectOf(body); }

}  // namespace vorlane
