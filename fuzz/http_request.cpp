// Feeds arbitrary bytes to the control server's request parser, whole and in
// pieces, and checks what a parsed request promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/control_pairing.h"
#include "control/control_response.h"
#include "control/http_request.h"
#include "control/request_reader.h"

using vorlane::ControlPairing;
using vorlane::ControlResponse;
using vorlane::HTTPRequest;
using vorlane::RequestReader;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto request = HTTPRequest::parse(bytes);
  const auto headLength = HTTPRequest::headLength(bytes);
  if (request) {
    check(headLength.has_value());
    check(request->body == bytes.substr(*headLength));
    for (const auto& [name, value] : request->headers) {
      for (char c : name) check(!(c >= 'A' && c <= 'Z'));
      check(name.empty() || (name.front() != ' ' && name.front() != '\t'));
      check(value.empty() || (value.back() != ' ' && value.back() != '\t'));
    }
    for (char c : request->method) check(!(c >= 'a' && c <= 'z'));
    check(request->isComplete ==
          (request->contentLength <= 0 || request->body.size() >= static_cast<uint64_t>(request->contentLength)));
    (void)request->jsonString("key");
    (void)request->jsonBool("on");
    if (auto bearer = ControlPairing::bearerToken(request->headers)) (void)ControlPairing::matches(*bearer, "t");
    // Any text a route may echo back serialises (or falls back to "{}").
    const auto answer = ControlResponse::json(404, "Not Found", {{"error", request->method + " " + request->path}});
    check(!answer.body.empty());
  }

  // The same bytes in pieces, cut where the first byte says, reach the same outcome.
  RequestReader whole, pieces;
  const auto wholeState = whole.append(bytes);
  const size_t step = size ? (data[0] % 7) + 1 : 1;
  RequestReader::State state = RequestReader::State::needMore;
  for (size_t at = 0; at < size; at += step) state = pieces.append(bytes.substr(at, step));
  if (size == 0) state = pieces.append({});
  if (wholeState == RequestReader::State::complete) {
    // Pieces may complete earlier (on a prefix); they never fail where the whole succeeds.
    check(state == RequestReader::State::complete);
  }
  if (state == RequestReader::State::complete) check(pieces.request().isComplete);
  return 0;
}
