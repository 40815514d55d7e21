// The control protocol's routes over a running server on an ephemeral port, with
// a stand-in supervisor and application.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "control/control_server.h"
#include "control/vocal_chain_json.h"
#include "control_exchange.h"
#include "fake_targets.h"
#include "paired_token.h"
#include "platform/log.h"
#include "support/nested_json.h"
#include "support/temp_home.h"

using vorlane::ControlPairing;
using vorlane::ControlServer;
using vorlane::HTTPRequest;
using vorlane::LoginItemState;
using vorlane::LogCapture;
using vorlane::Logger;
using vorlane::VocalChainState;
using vorlane::testing::FakeLifecycle;
using vorlane::testing::FakeTarget;
using vorlane::testing::LoopbackClient;
using vorlane::testing::TempHome;
using nlohmann::json;

namespace {

using vorlane::testing::kToken;

using Answer = vorlane::testing::ControlAnswer;

// Each test gets its own temporary home, pairing file and targets. Members are initialised in
// declaration order, so `home` exists before the pairing path is built from it, and the targets
// exist before `server` is created with them.
struct ControlRoutes : ::testing::Test {
  void SetUp() override {
    // The token is saved before the server starts, so every request made through `send` carries a
    // token that is already paired. Without it, each route would answer 401 "needs pairing", as
    // RoutingChecks shows.
    pairing->save(kToken);
    server->start();
    // Port 0 asks for an ephemeral port, so the real number is known only once `start` has bound
    // one. The ASSERT stops the test before any request is sent to port 0.
    port = server->port();
    ASSERT_NE(port, 0);
  }

  // One authorised request; `body` absent sends no body at all.
  Answer send(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) {
    auto a = vorlane::testing::controlExchange(port, method, path, kToken, body);
    // Every exchange must end with the connection closed. A server that keeps the socket open
    // fails the case that caused it, labelled with its method and path.
    EXPECT_TRUE(a.closed) << method << " " << path;
    return a;
  }

  TempHome home;
  std::shared_ptr<ControlPairing> pairing = std::make_shared<ControlPairing>(home.path() / "control-token");
  std::shared_ptr<FakeTarget> target = std::make_shared<FakeTarget>();
  std::shared_ptr<FakeLifecycle> app = std::make_shared<FakeLifecycle>();
  // The last argument asks for an ephemeral port. ControlCurvesRoutes replaces this server in its
  // own SetUp before `start` ever runs on it.
  std::shared_ptr<ControlServer> server = ControlServer::create({.surface = target, .app = app}, pairing, 0);
  uint16_t port = 0;
};

// A published vocal chain; the other fields are set where a case needs them.
VocalChainState vocal(std::string chain, std::string plugin) {
  // Only chain and plugin are set. The VocalChainJson test shows what the other fields give when
  // left as they are: `loaded` false, the optional values null, and no "problem" key.
  VocalChainState v;
  v.chain = std::move(chain);
  v.plugin = std::move(plugin);
  return v;
}

// One fixed error body per route, used whatever was wrong with the body: missing, not JSON, not an
// object, a wrong type, an empty string or a misspelt key.
const json kExpectKey = {{"error", "expected {\"key\": \"...\"}"}};
const json kExpectScale = {{"error", "expected {\"scale\": \"...\"}"}};
const json kExpectOn = {{"error", "expected {\"on\": true|false}"}};

}  // namespace

TEST_F(ControlRoutes, SwitchesReachTheSupervisorAsSent) {
  LogCapture log;
  auto key = send("POST", "/key", R"({"key":"Bb"})");
  EXPECT_EQ(key.status, 200);
  EXPECT_EQ(key.body, json({{"ok", true}, {"requested", "Bb"}}));
  // The lowercase "post" is still answered as POST, and the unknown "extra" field is ignored
  // rather than refused.
  auto scale = send("post", "/scale", R"({"scale":"Natural Minor","extra":1})");
  EXPECT_EQ(scale.body, json({{"ok", true}, {"requested", "Natural Minor"}}));
  auto correction = send("POST", "/correction", R"({"on":false})");
  EXPECT_EQ(correction.body, json({{"ok", true}, {"correction", false}}));

  EXPECT_EQ(target->keys(), std::vector<std::string>{"Bb"});
  EXPECT_EQ(target->scales(), std::vector<std::string>{"Natural Minor"});
  EXPECT_EQ(target->corrections(), std::vector<bool>{false});
  // In the log, a correction of false is written as "off", and every line uses "→" between the
  // route and the value.
  for (const char* line : {"control: key → Bb", "control: scale → Natural Minor", "control: correction → off"})
    EXPECT_TRUE(log.contains(line)) << line;
}

// Each bad body must get 400 with its route's fixed error body. The final checks prove that no
// case reached the supervisor partway. An absent body and an empty one are separate cases, and so
// are "Key" and a nested "key": field names are matched exactly, and only at the top level.
TEST_F(ControlRoutes, BadBodiesAreRefusedAndChangeNothing) {
  struct Case {
    std::string path;
    std::optional<std::string> body;
    json error;
  };
  const Case cases[] = {
      {"/key", std::nullopt, kExpectKey},
      {"/key", "", kExpectKey},
      {"/key", "{", kExpectKey},
      {"/key", "Bb", kExpectKey},
      {"/key", R"(["Bb"])", kExpectKey},
      {"/key", R"({"key":""})", kExpectKey},
      {"/key", R"({"key":5})", kExpectKey},
      {"/key", R"({"key":null})", kExpectKey},
      {"/key", R"({"Key":"Bb"})", kExpectKey},
      {"/key", R"({"nested":{"key":"Bb"}})", kExpectKey},
      {"/key", "{\"key\":\"B\xFF\"}", kExpectKey},  // not UTF-8: not JSON
      {"/scale", std::nullopt, kExpectScale},
      {"/scale", R"({"scale":""})", kExpectScale},
      {"/scale", R"({"scale":true})", kExpectScale},
      {"/correction", std::nullopt, kExpectOn},
      {"/correction", R"({"on":"true"})", kExpectOn},
      {"/correction", R"({"on":1})", kExpectOn},
      {"/correction", "null", kExpectOn},
  };
  // The body is printed as "(none)" when absent, so a failing case can be told apart from the one
  // that sends an empty body.
  for (const auto& c : cases) {
    auto a = send("POST", c.path, c.body);
    EXPECT_EQ(a.status, 400) << c.path << " " << c.body.value_or("(none)");
    EXPECT_EQ(a.reason, "Bad Request");
    EXPECT_EQ(a.body, c.error) << c.path << " " << c.body.value_or("(none)");
  }
  EXPECT_TRUE(target->keys().empty());
  EXPECT_TRUE(target->scales().empty());
  EXPECT_TRUE(target->corrections().empty());
}

TEST_F(ControlRoutes, LongTextsAreServedAndLoggedShort) {
  LogCapture log;
  // Long text with a line end in it: passed on exactly, logged on one short line.
  const std::string key = "B\nb" + std::string(200 * 1024, 'x');
  // The key is "B\nb" followed by 200 KiB of 'x'. The reply and the target get every byte of it,
  // line end included.
  auto a = send("POST", "/key", json({{"key", key}}).dump());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["requested"], key);
  EXPECT_EQ(target->keys(), std::vector<std::string>{key});
  std::string logged;
  for (const auto& line : log.texts())
    if (line.rfind("control: key → ", 0) == 0) logged = line;
  // Worked example: the logged text is the first kMaxTextBytes bytes of the key with '\n' turned
  // into '?', that is "B?b" plus kMaxTextBytes - 3 'x', and then "…" marks the cut.
  EXPECT_EQ(logged, "control: key → B?b" + std::string(Logger::kMaxTextBytes - 3, 'x') + "…");

  // A cut never splits a character.
  send("POST", "/scale", json({{"scale", std::string(Logger::kMaxTextBytes - 1, 'x') + "éééé"}}).dump());
  EXPECT_TRUE(log.contains("control: scale → " + std::string(Logger::kMaxTextBytes - 1, 'x') + "…"));
}

// A paired client's C1 controls (NEL, CSI) and line separators reach the log as "?",
// one each, never as a line end or a terminal's escape; the plug-ins get the text as sent.
TEST_F(ControlRoutes, ClientTextsLoseTheirC1ControlsAndLineSeparatorsInTheLog) {
  LogCapture log;
  // These are four code points of two or three UTF-8 bytes each. The expected log line holds
  // exactly four '?', one per code point, not one per byte.
  const std::string key = "B\u0085forged: line\u2028b\u009b2J\u2029";
  EXPECT_EQ(send("POST", "/key", json({{"key", key}}).dump()).status, 200);
  EXPECT_EQ(target->keys(), std::vector<std::string>{key});
  EXPECT_TRUE(log.contains("control: key \u2192 B?forged: line?b?2J?"));
  // Every captured line is scanned, not only the key line, so none of the four sequences may
  // appear anywhere in the log.
  for (const auto& line : log.texts())
    for (const char* control : {"\u0085", "\u009b", "\u2028", "\u2029"})
      EXPECT_EQ(line.find(control), std::string::npos) << line;
}

TEST_F(ControlRoutes, StatusReportsThePublishedVocalChains) {
  auto empty = send("GET", "/status");
  EXPECT_EQ(empty.status, 200);
  // With nothing published, "key" and "correction" are null rather than missing, and both lists
  // are empty arrays.
  EXPECT_EQ(empty.body, json({{"key", nullptr}, {"correction", nullptr}, {"plugins", json::array()}, {"chains", json::array()}}));

  auto unloaded = vocal("Lead", "Sim Tune (m)");
  unloaded.problem = "plug-in not loaded";
  auto switchOnly = vocal("Harmony", "Sim Tune (s)");
  switchOnly.loaded = true;
  switchOnly.correction = false;
  auto keyed = vocal("Backing", "Sim Tune (m)");
  keyed.loaded = true;
  keyed.current = "Bb Major";
  keyed.root = "Bb";
  keyed.scale = "Major";
  keyed.correction = true;
  // The three chains are an unloaded one with a problem, a loaded one with only a correction
  // switch (false), and a loaded one with a key and correction true. "plugins" is the second
  // argument, given back unchanged.
  target->publish({unloaded, switchOnly, keyed}, {"Sim Tune (m)", "Sim Tune (s)"});
  auto a = send("GET", "/status");
  EXPECT_EQ(a.status, 200);
  // The first chain that has a key gives "key", the first with a switch "correction".
  EXPECT_EQ(a.body["key"], "Bb Major");
  EXPECT_EQ(a.body["correction"], false);
  EXPECT_EQ(a.body["plugins"], json({"Sim Tune (m)", "Sim Tune (s)"}));
  // Each chain is rendered by vocalChainJson, in the order published.
  EXPECT_EQ(a.body["chains"], json({vocalChainJson(unloaded), vocalChainJson(switchOnly), vocalChainJson(keyed)}));
}

// Absent optionals give explicit nulls, not missing keys. `scale` stays null even when `root` is
// set, and "problem" is the only key that appears only when it has a value.
TEST(VocalChainJson, NullsForAbsentValuesAndProblemOnlyWhenThere) {
  const auto bare = vocal("Lead", "Sim Tune (m)");
  EXPECT_EQ(vorlane::vocalChainJson(bare), json({{"chain", "Lead"},
                                                 {"plugin", "Sim Tune (m)"},
                                                 {"loaded", false},
                                                 {"current", nullptr},
                                                 {"root", nullptr},
                                                 {"scale", nullptr},
                                                 {"correction", nullptr}}));
  auto full = vocal("Lead", "Sim Tune (m)");
  full.loaded = true;
  full.current = "C";
  full.root = "C";
  full.correction = true;
  full.problem = "stalled";
  EXPECT_EQ(vorlane::vocalChainJson(full), json({{"chain", "Lead"},
                                                 {"plugin", "Sim Tune (m)"},
                                                 {"loaded", true},
                                                 {"current", "C"},
                                                 {"root", "C"},
                                                 {"scale", nullptr},
                                                 {"correction", true},
                                                 {"problem", "stalled"}}));
}

// "on" is true for both enabled and requiresApproval. "needsApproval" is true only for
// requiresApproval, and "status" is the enumerator's name.
TEST(LoginItemStateJson, EachState) {
  struct Case {
    LoginItemState state;
    json expected;
  };
  const Case cases[] = {
      {LoginItemState::enabled, {{"on", true}, {"status", "enabled"}, {"needsApproval", false}}},
      {LoginItemState::notRegistered, {{"on", false}, {"status", "notRegistered"}, {"needsApproval", false}}},
      {LoginItemState::requiresApproval, {{"on", true}, {"status", "requiresApproval"}, {"needsApproval", true}}},
      {LoginItemState::notFound, {{"on", false}, {"status", "notFound"}, {"needsApproval", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(vorlane::loginItemJson(c.state), c.expected) << c.expected;
}

TEST_F(ControlRoutes, LoginItemReadAndSwitched) {
  LogCapture log;
  // setState fixes what the app reports on the next read.
  app->setState(LoginItemState::requiresApproval);
  auto read = send("GET", "/login-item");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, vorlane::loginItemJson(LoginItemState::requiresApproval));

  auto on = send("POST", "/login-item", R"({"on":true})");
  EXPECT_EQ(on.status, 200);
  // The reply reports the state after the switch: enabled, although requiresApproval was set just
  // before.
  EXPECT_EQ(on.body, vorlane::loginItemJson(LoginItemState::enabled));
  EXPECT_TRUE(log.contains("control: start with this Mac → on"));

  // A failed switch: the state read afterwards plus the error's text.
  app->setState(LoginItemState::notFound, "the agent must be installed first");
  auto failed = send("POST", "/login-item", R"({"on":true})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.reason, "Internal Server Error");
  auto expected = vorlane::loginItemJson(LoginItemState::notFound);
  expected["error"] = "the agent must be installed first";
  EXPECT_EQ(failed.body, expected);

  // The bad bodies are none, an empty object, a string "on" and a bare JSON true. Each gets the
  // same error as /correction, and none of them reaches the app.
  for (const std::optional<std::string>& body : {std::optional<std::string>{}, {"{}"}, {R"({"on":"on"})"}, {"true"}}) {
    auto bad = send("POST", "/login-item", body);
    EXPECT_EQ(bad.status, 400) << body.value_or("(none)");
    EXPECT_EQ(bad.body, kExpectOn);
  }
  // Two switches were recorded, both true. The failed switch counts, so it did reach the app
  // before failing.
  EXPECT_EQ(app->switches(), (std::vector<bool>{true, true}));
}

TEST_F(ControlRoutes, QuitAnswersAndAsksTheApplication) {
  LogCapture log;
  auto get = send("GET", "/quit");
  // GET on the quit path is not a route, and it must not count as a quit.
  EXPECT_EQ(get.status, 404);
  EXPECT_EQ(app->quits, 0);
  auto a = send("POST", "/quit");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, json({{"ok", true}, {"quitting", true}}));
  EXPECT_EQ(app->quits, 1);
  EXPECT_TRUE(log.contains("control: quit"));
}

// Matching is exact on method and whole path. A query string, a trailing slash, HEAD on a GET
// route, OPTIONS and "*" all get 404. "/curvesque" shows that a bare prefix does not match either,
// and the error body echoes the method and path as sent.
TEST_F(ControlRoutes, UnknownRoutesAndMethods) {
  struct Case {
    std::string method, path;
  };
  const Case cases[] = {{"GET", "/nope"},        {"GET", "/key"},         {"DELETE", "/key"},
                        {"PUT", "/login-item"}, {"HEAD", "/health"},     {"HEAD", "/status"},
                        {"OPTIONS", "/status"}, {"OPTIONS", "*"},        {"GET", "/status?x=1"},
                        {"GET", "/curvesque"},  {"POST", "/key/"},       {"GET", "/"}};
  for (const auto& c : cases) {
    auto a = send(c.method, c.path);
    EXPECT_EQ(a.status, 404) << c.method << " " << c.path;
    EXPECT_EQ(a.reason, "Not Found");
    EXPECT_EQ(a.body, json({{"error", "no route for " + c.method + " " + c.path}}));
  }
}

// No `curves` was given to create here, so every path under /curves answers 503 with one body,
// whatever the method. This includes paths that OtherCurvesPathsAreNotFound shows getting 404 once
// an analyser exists.
TEST_F(ControlRoutes, CurvesPathsAnswerThatThereIsNoAnalyser) {
  const json noCurves = {{"error", "no Curves analyser in this Engine"}};
  for (const auto& [method, path] : {std::pair{"GET", "/curves"}, {"POST", "/curves/learn"}, {"POST", "/curves/pick"},
                                     {"POST", "/curves/cancel"}, {"GET", "/curves/learn"}, {"DELETE", "/curves/x/y"}}) {
    auto a = send(method, path, "{}");
    EXPECT_EQ(a.status, 503) << path;
    EXPECT_EQ(a.body, noCurves) << path;
  }
  // With the supervisor gone too, they still answer for the analyser.
  target.reset();
  EXPECT_EQ(send("GET", "/curves").body, noCurves);
}

// SetUp swaps in an analyser-bearing server before calling the base SetUp. The server that starts
// and reports its port is therefore this one, and the base-built one is never started.
struct ControlCurvesRoutes : ControlRoutes {
  std::shared_ptr<vorlane::testing::FakeCurves> curves = std::make_shared<vorlane::testing::FakeCurves>();
  void SetUp() override {
    server = ControlServer::create({.surface = target, .app = app, .curves = curves}, pairing, 0);
    ControlRoutes::SetUp();
  }
};

TEST_F(ControlCurvesRoutes, StatusAndCancelReachTheAnalyser) {
  auto a = send("GET", "/curves");
  EXPECT_EQ(a.status, 200);
  // An idle analyser reports phase "idle" with a null job.
  EXPECT_EQ(a.body, (json{{"phase", "idle"}, {"job", nullptr}}));
  a = send("POST", "/curves/cancel");
  EXPECT_EQ(a.body, (json{{"ok", true}}));
  EXPECT_EQ(curves->cancels, 1);
  // The supervisor being gone does not matter to the analyser's routes.
  target.reset();
  EXPECT_EQ(send("GET", "/curves").status, 200);
}

// An absent or empty class falls back to "Adaptive", and an absent or unknown mode ("loud") to
// instrument. A non-string name (7) reads as an empty name. Each Device is {uid, name, channel}.
TEST_F(ControlCurvesRoutes, LearnBuildsTheRequestFromTheBody) {
  using vorlane::CurvesMode;
  using vorlane::CurvesRequest;
  struct Case {
    const char* body;
    CurvesRequest::Device device;
    const char* className;
    CurvesMode mode;
  };
  const Case cases[] = {
      {R"({"device":{"name":"Sim Console"},"channel":3})", {"", "Sim Console", 3}, "Adaptive", CurvesMode::instrument},
      {R"({"device":{"uid":"U1","name":7},"channel":0,"class":"Lead Vocal","mode":"mix"})", {"U1", "", 0},
       "Lead Vocal", CurvesMode::mix},
      {R"({"device":{"uid":"U1"},"channel":2,"class":"","mode":"loud"})", {"U1", "", 2}, "Adaptive",
       CurvesMode::instrument},
  };
  for (const auto& c : cases) {
    auto a = send("POST", "/curves/learn", c.body);
    EXPECT_EQ(a.status, 200) << c.body;
    EXPECT_EQ(a.body, (json{{"ok", true}})) << c.body;
  }
  // learns() keeps the requests in order. Each `source` holds a Device in the variant.
  const auto learns = curves->learns();
  ASSERT_EQ(learns.size(), std::size(cases));
  for (size_t i = 0; i < learns.size(); ++i) {
    EXPECT_EQ(std::get<CurvesRequest::Device>(learns[i].source), cases[i].device) << cases[i].body;
    EXPECT_EQ(learns[i].className, cases[i].className) << cases[i].body;
    EXPECT_EQ(learns[i].mode, cases[i].mode) << cases[i].body;
  }

  // failWith makes the analyser refuse. Its message comes back as the 409 Conflict body's "error".
  curves->failWith("already learning");
  auto a = send("POST", "/curves/learn", R"({"device":{"uid":"U1"},"channel":1})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.reason, "Conflict");
  EXPECT_EQ(a.body, (json{{"error", "already learning"}}));
}

// `device` must be an object and `channel` an integer, so 1.5 and "1" are refused. A device with
// both uid and name empty gets its own error. For pick, an empty object, wrong field types and an
// array are all refused, and nothing reaches the analyser.
TEST_F(ControlCurvesRoutes, LearnAndPickRefuseBadBodies) {
  const json expectLearn = {{"error", "expected {\"device\": {\"uid\", \"name\"}, \"channel\": n}"}};
  const json expectPick = {{"error", "expected {\"class\": \"...\"} or {\"pick\": 1-5}"}};
  struct Case {
    const char* path;
    std::optional<std::string> body;
    json error;
  };
  const Case cases[] = {
      {"/curves/learn", std::nullopt, expectLearn},
      {"/curves/learn", "not json", expectLearn},
      {"/curves/learn", R"({"device":"Sim","channel":1})", expectLearn},
      {"/curves/learn", R"({"device":{"uid":"U"},"channel":1.5})", expectLearn},
      {"/curves/learn", R"({"device":{"uid":"U"},"channel":"1"})", expectLearn},
      {"/curves/learn", R"({"device":{"uid":"","name":""},"channel":1})", {{"error", "device needs a uid or a name"}}},
      {"/curves/pick", "{}", expectPick},
      {"/curves/pick", R"({"pick":"2","class":3})", expectPick},
      {"/curves/pick", R"([1,2])", expectPick},
  };
  for (const auto& c : cases) {
    auto a = send("POST", c.path, c.body);
    EXPECT_EQ(a.status, 400) << c.path << " " << c.body.value_or("(none)");
    EXPECT_EQ(a.body, c.error) << c.path << " " << c.body.value_or("(none)");
  }
  EXPECT_TRUE(curves->learns().empty());
  EXPECT_TRUE(curves->applies().empty());
}

// Bodies nested past the limit carry no keys, however valid the keys beside the deep
// part; 60,000 levels (well under the size cap) are refused like any other bad body.
TEST_F(ControlCurvesRoutes, BodiesNestedTooDeeplyAreRefusedOnEveryRoute) {
  // The outer object is one level and `x` holds depth - 1 array levels beside the valid fields. At
  // HTTPRequest::kMaxJsonDepth such a body is read, and at kMaxJsonDepth + 1 it is refused.
  auto beside = [](std::string fields, size_t depth) {
    return "{" + fields + R"(,"x":)" + vorlane::testing::nestedArrays(depth - 1) + "}";
  };
  // `objects` is 60,000 nested levels built from "key" and "Bb", so even a /key body whose only
  // content is that key is refused.
  const std::string objects = vorlane::testing::nestedObjects(60000, R"("Bb")", "key");
  const size_t tooDeep = HTTPRequest::kMaxJsonDepth + 1;
  struct Case {
    const char* path;
    std::string body;
    json error;
  };
  const Case cases[] = {
      {"/key", objects, kExpectKey},
      {"/key", beside(R"("key":"Bb")", 60000), kExpectKey},
      {"/key", beside(R"("key":"Bb")", tooDeep), kExpectKey},
      {"/scale", beside(R"("scale":"Major")", tooDeep), kExpectScale},
      {"/correction", beside(R"("on":true)", tooDeep), kExpectOn},
      {"/curves/learn", beside(R"("device":{"uid":"U1"},"channel":1)", tooDeep),
       {{"error", "expected {\"device\": {\"uid\", \"name\"}, \"channel\": n}"}}},
      {"/curves/pick", beside(R"("pick":2)", 60000), {{"error", "expected {\"class\": \"...\"} or {\"pick\": 1-5}"}}},
  };
  for (const auto& c : cases) {
    auto a = send("POST", c.path, c.body);
    EXPECT_EQ(a.status, 400) << c.path << " " << c.body.size();
    EXPECT_EQ(a.body, c.error) << c.path << " " << c.body.size();
  }
  // None of the refused bodies reached the supervisor or the analyser, whatever valid fields lay
  // beside the deep part.
  EXPECT_TRUE(target->keys().empty());
  EXPECT_TRUE(target->scales().empty());
  EXPECT_TRUE(target->corrections().empty());
  EXPECT_TRUE(curves->learns().empty());
  EXPECT_TRUE(curves->applies().empty());
  // At the limit the same bodies are read.
  EXPECT_EQ(send("POST", "/key", beside(R"("key":"Bb")", HTTPRequest::kMaxJsonDepth)).status, 200);
  EXPECT_EQ(
      send("POST", "/curves/learn", beside(R"("device":{"uid":"U1"},"channel":1)", HTTPRequest::kMaxJsonDepth)).status,
      200);
}

// Fields are passed on as sent, with no defaults. `{"class":""}` keeps its empty class, unlike
// learn's fallback to "Adaptive". A pick of 9 passes although the error text names 1-5, and an
// absent field arrives as nullopt.
TEST_F(ControlCurvesRoutes, PickPassesClassAndPickAsSent) {
  EXPECT_EQ(send("POST", "/curves/pick", R"({"pick":2})").status, 200);
  EXPECT_EQ(send("POST", "/curves/pick", R"({"class":""})").status, 200);
  EXPECT_EQ(send("POST", "/curves/pick", R"({"class":"Vocal","pick":9})").status, 200);
  using Apply = std::pair<std::optional<std::string>, std::optional<int64_t>>;
  EXPECT_EQ(curves->applies(), (std::vector<Apply>{{std::nullopt, 2}, {"", std::nullopt}, {"Vocal", 9}}));
  // A refused pick answers 409 with the analyser's message.
  curves->failWith("nothing learned yet");
  auto a = send("POST", "/curves/pick", R"({"pick":1})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, (json{{"error", "nothing learned yet"}}));
}

// With an analyser present, paths outside its routes fall through to the usual 404 instead of the
// 503 that every /curves path gets without one.
TEST_F(ControlCurvesRoutes, OtherCurvesPathsAreNotFound) {
  for (const auto& [method, path] : {std::pair{"POST", "/curves"}, {"GET", "/curves/learn"}, {"DELETE", "/curves/x"},
                                     {"GET", "/curves/"}}) {
    auto a = send(method, path);
    EXPECT_EQ(a.status, 404) << method << " " << path;
    EXPECT_EQ(a.body, (json{{"error", std::string("no route for ") + method + " " + path}}));
  }
}

// The routes known to `isRoute` are the ones `route` takes: a head that names none of
// them is answered from the head alone, its body dropped, so the two must agree.
TEST_F(ControlCurvesRoutes, TheRouteListIsWhatTheRoutesTake) {
  // Five methods times fifteen paths gives 75 requests, built directly and handed to the server
  // with no socket.
  const char* methods[] = {"GET", "POST", "PUT", "DELETE", "HEAD"};
  const char* paths[] = {"/health", "/status",        "/key",         "/correction",    "/scale",
                         "/login-item", "/quit",       "/curves",      "/curves/learn",  "/curves/pick",
                         "/curves/cancel", "/curves/", "/nope",        "/health?x=1",    "/key/"};
  for (const char* method : methods)
    for (const char* path : paths) {
      HTTPRequest request;
      request.method = method;
      request.path = path;
      request.headers = {{"x-vorlane-control", "1"}, {"authorization", "Bearer " + kToken}};
      // The marker and the right token are present, so a 404 here can come only from routing.
      const bool taken = server->route(request).status != 404;
      EXPECT_EQ(ControlServer::isRoute(method, path), taken) << method << " " << path;
      // Authorised and taken: the body may count, so nothing is answered from the head.
      const auto fromHead = server->answerFromHead(request);
      EXPECT_EQ(fromHead.has_value(), !taken) << method << " " << path;
      // Whenever the head alone decides, the answer must be byte for byte what the full request
      // would get.
      if (fromHead) EXPECT_EQ(*fromHead, server->answer(request)) << method << " " << path;
    }
  // Without the marker or the token, every head decides: 403, 401, or the health probe.
  HTTPRequest probe;
  probe.method = "GET";
  probe.path = "/health";
  probe.headers = {{"x-vorlane-control", "1"}};
  // A probe without a token is decided from the head alone: health answers it.
  EXPECT_EQ(server->answerFromHead(probe), server->answer(probe));
  HTTPRequest key;
  key.method = "POST";
  key.path = "/key";
  // With a wrong token the head gives the 401. With no headers it gives the 403, since the marker
  // is missing. Neither request reaches the supervisor.
  key.headers = {{"x-vorlane-control", "1"}, {"authorization", "Bearer nope"}};
  EXPECT_EQ(server->answerFromHead(key), server->route(key).serialized());
  key.headers.clear();
  EXPECT_EQ(server->answerFromHead(key), server->route(key).serialized());
  EXPECT_TRUE(target->keys().empty());
}

// With the app gone, both login-item routes and quit answer 503 "app not ready"; the other routes
// are unaffected by it.
TEST_F(ControlRoutes, TargetsGoneAnswerServiceUnavailable) {
  app.reset();
  const json appNotReady = {{"error", "app not ready"}};
  for (const auto& [method, path] : {std::pair{"GET", "/login-item"}, {"POST", "/login-item"}, {"POST", "/quit"}}) {
    auto a = send(method, path, R"({"on":true})");
    EXPECT_EQ(a.status, 503) << path;
    EXPECT_EQ(a.reason, "Service Unavailable");
    EXPECT_EQ(a.body, appNotReady) << path;
  }
  // appNotReady() is the same 503 the routes above answered with.
  EXPECT_EQ(ControlServer::appNotReady().status, 503);

  target.reset();
  const json engineGone = {{"error", "engine not running"}};
  // Before any path is looked at: an unknown one too.
  for (const auto& [method, path] : {std::pair{"GET", "/status"}, {"POST", "/key"}, {"GET", "/nope"}, {"HEAD", "/x"}}) {
    auto a = send(method, path, R"({"key":"Bb"})");
    EXPECT_EQ(a.status, 503) << path;
    EXPECT_EQ(a.body, engineGone) << path;
  }
}
