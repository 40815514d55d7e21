// Feeds arbitrary bytes to the control server's request parser, whole and in
// pieces, checks what a parsed request promises, and routes it as a paired client's.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "control/control_pairing.h"
#include "control/control_response.h"
#include "control/control_server.h"
#include "control/http_request.h"
#include "control/request_reader.h"

using vorlane::ControlPairing;
using vorlane::ControlResponse;
using vorlane::ControlServer;
using vorlane::HTTPRequest;
using vorlane::RequestReader;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

const std::string kToken = "Fuzz-pairing-token_0123456789abcdefgh";

// Takes every switch and publishes one vocal chain.
class Target : public vorlane::ControlTarget {
 public:
  void setKey(const std::string& key) override { check(!key.empty()); }
  void setScale(const std::string& scale) override { check(!scale.empty()); }
  void setCorrection(bool) override {}
  std::vector<vorlane::VocalChainState> vocals() const override {
    vorlane::VocalChainState lead;
    lead.chain = "Lead";
    lead.plugin = "Sim Tune (m)";
    lead.loaded = true;
    lead.current = "C";
    lead.correction = true;
    return {lead};
  }
  std::vector<std::string> loadedPlugins() const override { return {"Sim Tune (m)"}; }
};

class App : public vorlane::EngineLifecycle {
 public:
  vorlane::LoginItemState loginItemState() override { return vorlane::LoginItemState::notRegistered; }
  vorlane::LoginItemSwitch setLoginItem(bool on) override {
    return {on ? vorlane::LoginItemState::enabled : vorlane::LoginItemState::notRegistered, std::nullopt};
  }
  void quit() override {}
};

// One server (never started) for the whole run, paired through a token file of its own.
ControlServer& server() {
  static auto target = std::make_shared<Target>();
  static auto app = std::make_shared<App>();
  static auto instance = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("vorlane-fuzz-" + std::to_string(::getpid()));
    auto pairing = std::make_shared<ControlPairing>(dir / "control-token");
    pairing->save(kToken);
    std::filesystem::remove_all(dir);
    return ControlServer::create({.surface = target, .app = app}, pairing, 0);
  }();
  return *instance;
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

    // Every route answers any request with a status of the protocol and a body.
    auto paired = *request;
    paired.headers["x-vorlane-control"] = "1";
    paired.headers["authorization"] = "Bearer " + kToken;
    const auto routed = server().route(paired);
    check(routed.status == 200 || routed.status == 400 || routed.status == 404 || routed.status == 500 ||
          routed.status == 503);
    check(!routed.body.empty() && !routed.reason.empty());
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
