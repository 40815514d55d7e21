// What goes on the wire: the health probe's answers are made once, and must stay
// byte for byte what the routes give; peers are judged on their address's bytes,
// and must be judged as their text would be.
#include <gtest/gtest.h>

#include <optional>

#include "complete_request.h"
#include "control/control_server.h"
#include "fake_targets.h"
#include "paired_token.h"
#include "support/temp_home.h"

using vorlane::ControlPairing;
using vorlane::ControlServer;
using vorlane::HTTPRequest;
using vorlane::testing::FakeTarget;
using vorlane::testing::TempHome;

namespace {

using vorlane::testing::kToken;

using vorlane::testing::completeRequest;

// For every case, answer() must give exactly the bytes that route() serializes, including the
// health answers that are built ahead of time. Each case gets its own home and pairing, so a saved
// token cannot leak into an unpaired case.
TEST(ControlAnswerBytes, EveryAnswerIsTheRoutesAnswerWritten) {
  struct Case {
    std::string name;
    bool paired;
    HTTPRequest request;
  };
  const std::map<std::string, std::string> marker = {{"x-vorlane-control", "1"}};
  const std::map<std::string, std::string> bearer = {{"x-vorlane-control", "1"},
                                                     {"authorization", "Bearer " + kToken}};
  // A well-formed bearer token that differs from the paired one.
  const std::map<std::string, std::string> wrong = {{"x-vorlane-control", "1"},
                                                    {"authorization", "Bearer " + std::string(40, 'w')}};
  const Case cases[] = {
      {"health, unpaired", false, completeRequest("GET", "/health", marker)},
      {"health, unpaired with a token", false, completeRequest("GET", "/health", bearer)},
      {"health, paired without a token", true, completeRequest("GET", "/health", marker)},
      {"health, paired with the token", true, completeRequest("GET", "/health", bearer)},
      {"health, paired with another token", true, completeRequest("GET", "/health", wrong)},
      {"health without the marker", true, completeRequest("GET", "/health", {})},
      {"health by POST", true, completeRequest("POST", "/health", bearer)},
      {"a path under health", true, completeRequest("GET", "/health/", bearer)},
      {"a route", true, completeRequest("GET", "/status", bearer)},
      {"a route unauthorised", true, completeRequest("GET", "/status", marker)},
  };
  for (const auto& c : cases) {
    TempHome home;
    auto pairing = std::make_shared<ControlPairing>(home.path() / "control-token");
    if (c.paired) pairing->save(kToken);
    auto server = ControlServer::create({.surface = std::make_shared<FakeTarget>()}, pairing, 0);
    // Case names are streamed so a failing case can be identified.
    EXPECT_EQ(server->answer(c.request), server->route(c.request).serialized()) << c.name;
  }
}

// Judging the endpoint's address bytes must agree with judging its text, for loopback,
// IPv4-mapped, private, edge and unspecified addresses alike.
TEST(ControlAnswerBytes, PeerAddressesAreJudgedAsTheirText) {
  const char* addresses[] = {
      "127.0.0.1", "127.0.0.2",   "127.255.255.254", "::1",       "::ffff:127.0.0.1", "::ffff:127.9.9.9",
      "::ffff:10.0.0.1", "10.0.0.1", "128.0.0.1",   "126.255.255.255", "::2", "::", "0.0.0.0", "fe80::1",
      "::127.0.0.1",  // IPv4-compatible, not mapped: not loopback
  };
  for (const char* text : addresses) {
    // make_address accepts both IPv4 and IPv6 text. The port is irrelevant to the judgement.
    const auto address = asio::ip::make_address(text);
    const asio::ip::tcp::endpoint peer(address, 40000);
    EXPECT_EQ(ControlServer::isLoopback(peer), ControlServer::isLoopback(address.to_string())) << text;
  }
  // A scoped loopback address keeps its judgement too.
  auto scoped = asio::ip::make_address_v6("::1");
  // A nonzero scope id makes the text form carry a zone suffix, yet both overloads must still call
  // it loopback.
  scoped.scope_id(1);
  EXPECT_TRUE(ControlServer::isLoopback(asio::ip::tcp::endpoint(scoped, 40000)));
  EXPECT_TRUE(ControlServer::isLoopback(scoped.to_string()));
}

}  // namespace
