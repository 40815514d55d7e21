/*
 * Checks what ControlServer decides before a route does its work, calling `route` directly on
 * requests built by completeRequest, with no socket involved. A missing x-vorlane-control header
 * gets 403 on every path. Only an exact GET /health is answered without a token, and it reports
 * whether the server is paired and whether the request is authorised. Every other request needs
 * the bearer token currently saved in the pairing store, which is read again at each request, and
 * gets 401 otherwise. The last test classifies peer host strings as loopback or not.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
using nlohmann::json;

namespace {

using vorlane::testing::kToken;

using vorlane::testing::completeRequest;

// The fixture saves no token and starts no server. Tests that need pairing save the token
// themselves, since `route` is called directly.
struct RoutingChecks : ::testing::Test {
  TempHome home;
  std::shared_ptr<ControlPairing> pairing = std::make_shared<ControlPairing>(home.path() / "control-token");
  std::shared_ptr<FakeTarget> target = std::make_shared<FakeTarget>();
  std::shared_ptr<ControlServer> server = ControlServer::create({.surface = target}, pairing, 0);
};

}  // namespace

// Even with the right token, a missing marker gives 403, and that includes the health probe.
TEST_F(RoutingChecks, MarkerHeaderIsNeededEverywhere) {
  pairing->save(kToken);
  for (const auto& [method, path] : {std::pair{"GET", "/health"}, {"POST", "/key"}, {"GET", "/status"}}) {
    auto r = server->route(completeRequest(method, path, {{"authorization", "Bearer " + kToken}}));
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.reason, "Forbidden");
    EXPECT_EQ(json::parse(r.body), json({{"error", "missing x-vorlane-control header"}}));
  }
  // Any value will do, even an empty one.
  EXPECT_EQ(server->route(completeRequest("GET", "/health", {{"x-vorlane-control", ""}})).status, 200);
  // No case touched the supervisor: the 403s stop first, and health does not call it.
  EXPECT_EQ(target->calls, 0);
}

// Health is always 200 OK. "authorized" is true only when the server is paired and the bearer
// token matches. The scheme is matched in any case, while "Basic" and a token that is only
// whitespace fail. Each case builds its own home and server, so no pairing state leaks between
// cases.
TEST_F(RoutingChecks, HealthReportsPairingAndAuthorisation) {
  struct Case {
    std::string name;
    bool paired;
    std::optional<std::string> authorization;
    bool authorized;
  };
  const Case cases[] = {
      {"unpaired, no token", false, std::nullopt, false},
      {"unpaired, some token", false, "Bearer " + kToken, false},
      {"paired, no token", true, std::nullopt, false},
      {"paired, right token", true, "Bearer " + kToken, true},
      {"paired, right token any case scheme", true, "bEARER " + kToken, true},
      {"paired, wrong token", true, "Bearer " + kToken + "x", false},
      {"paired, empty token", true, "Bearer \t", false},
      {"paired, basic scheme", true, "Basic " + kToken, false},
  };
  // Each case builds a fresh store and server, so saving in one case cannot pair a later one.
  for (const auto& c : cases) {
    TempHome caseHome;
    auto p = std::make_shared<ControlPairing>(caseHome.path() / "control-token");
    if (c.paired) p->save(kToken);
    auto s = ControlServer::create({.surface = target}, p, 0);
    std::map<std::string, std::string> headers{{"x-vorlane-control", "1"}};
    if (c.authorization) headers["authorization"] = *c.authorization;
    auto r = s->route(completeRequest("GET", "/health", headers));
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.reason, "OK");
    EXPECT_EQ(json::parse(r.body), json({{"ok", true},
                                         {"app", "Vorlane"},
                                         {"version", ControlServer::appVersion()},
                                         {"build", ControlServer::appBuild()},
                                         {"updates", true},
                                         {"pairing", true},
                                         {"paired", c.paired},
                                         {"authorized", c.authorized}}))
        << c.name;
  }
}

// Two 401 texts are used. "needs pairing" covers an unpaired server, or a header with no bearer
// token at all (absent, scheme only, or another scheme). A present but different token, including
// one of only whitespace, gets the wrong-token text. The accepted case has extra spaces around the
// token, so they are trimmed.
TEST_F(RoutingChecks, OtherRequestsNeedThePairedToken) {
  struct Case {
    std::string name;
    bool paired;
    std::optional<std::string> authorization;
    std::optional<std::string> error;  // none: the route answers
  };
  const Case cases[] = {
      {"unpaired, no token", false, std::nullopt, "needs pairing"},
      {"unpaired, a token", false, "Bearer " + kToken, "needs pairing"},
      {"paired, no header", true, std::nullopt, "needs pairing"},
      {"paired, scheme only", true, "Bearer", "needs pairing"},
      {"paired, other scheme", true, "Basic abc", "needs pairing"},
      {"paired, wrong token", true, "Bearer " + kToken.substr(1), "wrong token — pair again from Quessa"},
      {"paired, last byte differs", true, "Bearer " + kToken.substr(0, kToken.size() - 1) + "X",
       "wrong token — pair again from Quessa"},
      {"paired, empty token", true, "Bearer \t", "wrong token — pair again from Quessa"},
      {"paired, right token", true, "Bearer  " + kToken + " ", std::nullopt},
  };
  for (const auto& c : cases) {
    TempHome caseHome;
    auto p = std::make_shared<ControlPairing>(caseHome.path() / "control-token");
    if (c.paired) p->save(kToken);
    // A fresh target per case lets `calls` prove that a refused request never reached it.
    auto table = std::make_shared<FakeTarget>();
    auto s = ControlServer::create({.surface = table}, p, 0);
    std::map<std::string, std::string> headers{{"x-vorlane-control", "1"}};
    if (c.authorization) headers["authorization"] = *c.authorization;
    auto r = s->route(completeRequest("GET", "/status", headers));
    if (c.error) {
      EXPECT_EQ(r.status, 401) << c.name;
      EXPECT_EQ(r.reason, "Unauthorized");
      EXPECT_EQ(json::parse(r.body), json({{"error", *c.error}, {"needsPairing", true}})) << c.name;
      EXPECT_EQ(table->calls, 0) << c.name;
    } else {
      EXPECT_EQ(r.status, 200) << c.name;
      EXPECT_GT(table->calls, 0) << c.name;
    }
  }
}

// Only an exact GET of the path is the probe. A POST, a query string or a trailing slash all need
// the token, so these get 401.
TEST_F(RoutingChecks, HealthIsOnlyGetOfTheExactPath) {
  // Not the health probe: these need the token like any other request.
  for (const auto& [method, path] : {std::pair{"POST", "/health"}, {"GET", "/health?x=1"}, {"GET", "/health/"}}) {
    auto r = server->route(completeRequest(method, path, {{"x-vorlane-control", "1"}}));
    EXPECT_EQ(r.status, 401) << method << " " << path;
  }
}

// The store is read at each request. A token saved after create is accepted on the next request,
// and saving a different 40-byte token turns the old one into a wrong token.
TEST_F(RoutingChecks, AStoreSavedLaterTakesEffectOnTheNextRequest) {
  const auto headers = std::map<std::string, std::string>{{"x-vorlane-control", "1"}, {"authorization", "Bearer " + kToken}};
  EXPECT_EQ(server->route(completeRequest("GET", "/status", headers)).status, 401);
  pairing->save(kToken);
  EXPECT_EQ(server->route(completeRequest("GET", "/status", headers)).status, 200);
  pairing->save(std::string(40, 'n'));
  auto r = server->route(completeRequest("GET", "/status", headers));
  EXPECT_EQ(json::parse(r.body)["error"], "wrong token — pair again from Quessa");
}

// With a null pairing store, health reports unpaired, and every other request gets "needs
// pairing", even with a token.
TEST_F(RoutingChecks, WithoutPairingStoreNothingIsAuthorised) {
  auto s = ControlServer::create({.surface = target}, nullptr, 0);
  auto health = s->route(completeRequest("GET", "/health", {{"x-vorlane-control", "1"}, {"authorization", "Bearer " + kToken}}));
  EXPECT_EQ(json::parse(health.body)["paired"], false);
  auto r = s->route(completeRequest("POST", "/key", {{"x-vorlane-control", "1"}, {"authorization", "Bearer " + kToken}}));
  EXPECT_EQ(json::parse(r.body)["error"], "needs pairing");
}

// With pairing and token in order, a gone supervisor gives 503 "engine not running".
TEST_F(RoutingChecks, SupervisorGoneAnswersEngineNotRunning) {
  pairing->save(kToken);
  target.reset();
  auto r = server->route(completeRequest("POST", "/key", {{"x-vorlane-control", "1"}, {"authorization", "Bearer " + kToken}}));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.reason, "Service Unavailable");
  EXPECT_EQ(json::parse(r.body), json({{"error", "engine not running"}}));
}

TEST(ControlServerLoopback, WhichPeersCount) {
  struct Case {
    std::string host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.255.255.254", true},
      {"::1", true},
      {"::1%lo", true},
      {"localhost", true},
      {"::ffff:127.0.0.1", true},  // mapped: judged by its IPv4 address
      {"::FFFF:127.0.0.9", true},
      {"::ffff:10.0.0.1", false},
      {"::ffff:7f00:1", false},  // not written as an IPv4 address
      {"10.0.0.1", false},
      {"128.0.0.1", false},
      {"1127.0.0.1", false},
      {"::2", false},
      {"::", false},
      {"0.0.0.0", false},
      {"fe80::1%lo", false},
      {"::10", false},
      {"LOCALHOST", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ControlServer::isLoopback(c.host), c.loopback) << c.host;
}
