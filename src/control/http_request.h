#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorlane {

// One HTTP/1.1 request as the control server reads it.
struct HTTPRequest {
  std::string method;  // first word of the request line, upper-cased
  std::string path;    // second word, exactly as sent (a query string stays part of it)
  // Names trimmed and lower-cased, values trimmed; a later header replaces an earlier one.
  std::map<std::string, std::string> headers;
  std::string body;  // every byte after the blank line that ends the head
  int64_t contentLength = 0;
  bool isComplete = false;  // the body holds at least "content-length" bytes

  // Arrays and objects nested deeper than this make a body count as not JSON at all.
  static constexpr size_t kMaxJsonDepth = 64;

  // The request in `bytes`, or none until they hold a complete head that can be read.
  static std::optional<HTTPRequest> parse(std::string_view bytes);
  // Where the head ends (the offset just past "\r\n\r\n"), or none.
  static std::optional<size_t> headLength(std::string_view bytes);
  // The "content-length" header as a decimal integer with an optional sign; missing,
  // empty, not a number or out of range gives 0.
  static int64_t parseContentLength(std::string_view value);

  // The body parsed as JSON: the top-level value of `key` when the body is an object
  // and that value is a string (respectively true or false); otherwise none. A body
  // nested deeper than `kMaxJsonDepth` is not JSON.
  std::optional<std::string> jsonString(const std::string& key) const;
  std::optional<bool> jsonBool(const std::string& key) const;
  // The body parsed as JSON when it is an object (within `kMaxJsonDepth`); otherwise
  // an empty object.
  nlohmann::json jsonObject() const;

  const std::string* header(const std::string& lowerCaseName) const {
    auto it = headers.find(lowerCaseName);
    return it == headers.end() ? nullptr : &it->second;
  }
};

}  // namespace vorlane
