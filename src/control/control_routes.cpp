// The control protocol's routes: what each authorised request asks of the
// supervisor, the application or the Curves analyser, and the answer it gets.
#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "control/control_server.h"
#include "control/vocal_chain_json.h"
#include "platform/log.h"

namespace vorlane {
namespace {

using Response = ControlServer::Response;
using nlohmann::json;

// Answers 404 and names the method and path that matched no route.
Response noRoute(const HTTPRequest& request) {
  return Response::json(404, "Not Found", {{"error", "no route for " + request.method + " " + request.path}});
}

Response badRequest(const char* error) { return Response::json(400, "Bad Request", {{"error", error}}); }

const char* onOff(bool on) { return on ? "on" : "off"; }

// Matches "/curves" and anything under "/curves/", but not a path such as "/curvesx".
bool isCurvesPath(std::string_view path) { return path == "/curves" || path.starts_with("/curves/"); }

}  // namespace

// Built once, on first use, and shared by every caller as the same answer.
const ControlServer::Response& ControlServer::appNotReady() {
  static const Response answer = Response::json(503, "Service Unavailable", {{"error", "app not ready"}});
  return answer;
}

// Authorized only when a token is stored and the bearer token equals it under `matches`; without a
// pairing store, the connection counts as unpaired and unauthorized.
ControlServer::PairingCheck ControlServer::checkPairing(const HTTPRequest& request) const {
  const auto bearer = ControlPairing::bearerToken(request.headers);
  const auto stored = pairing_ ? pairing_->token() : std::nullopt;
  const bool paired = stored.has_value();
  return {paired, paired && bearer && ControlPairing::matches(*bearer, *stored)};
}

ControlServer::Response ControlServer::health(PairingCheck pairing) {
  return Response::json(200, "OK",
                        {{"ok", true},
                         {"app", "Vorlane"},
                         {"version", appVersion()},
                         {"build", appBuild()},
                         {"updates", true},
                         {"pairing", true},
                         {"paired", pairing.paired},
                         {"authorized", pairing.authorized}});
}

std::string ControlServer::answer(const HTTPRequest& request) const {
  // The health probe with the marker header never reaches `route`, so it costs one pairing check
  // and a copy of a message serialised once.
  if (request.method == "GET" && request.path == "/health" && request.header("x-vorlane-control")) {
    // Indexed by paired and authorized; unpaired and authorized cannot happen.
    static const std::string kHealth[2][2] = {
        {health({false, false}).serialized(), health({false, false}).serialized()},
        {health({true, false}).serialized(), health({true, true}).serialized()},
    };
    const auto pairing = checkPairing(request);
    // The flags index as 0 or 1; for example, a paired store with a wrong or missing bearer token
    // reads kHealth[1][0].
    return kHealth[pairing.paired][pairing.authorized];
  }
  return route(request).serialized();
}

bool ControlServer::isRoute(std::string_view method, std::string_view path) {
  // The methods must match exactly, so "GET /curves/learn" or "POST /status" is not a route here,
  // even though `route` still answers them.
  static constexpr std::pair<std::string_view, std::string_view> kRoutes[] = {
      {"GET", "/health"},        {"GET", "/status"},        {"POST", "/key"},
      {"POST", "/correction"},   {"POST", "/scale"},        {"GET", "/login-item"},
      {"POST", "/login-item"},   {"POST", "/quit"},         {"GET", "/curves"},
      {"POST", "/curves/learn"}, {"POST", "/curves/pick"},  {"POST", "/curves/cancel"},
  };
  // A linear search over the twelve entries, comparing method and path together.
  return std::find(std::begin(kRoutes), std::end(kRoutes), std::pair(method, path)) != std::end(kRoutes);
}

// A body is only worth waiting for when the marker, a matching token and a known route are all
// there; otherwise the head alone is answered, with the empty body the head carries.
std::optional<std::string> ControlServer::answerFromHead(const HTTPRequest& head) const {
  const bool bodyMayCount =
      head.header("x-vorlane-control") && checkPairing(head).authorized && isRoute(head.method, head.path);
  if (bodyMayCount) return std::nullopt;
  return answer(head);
}

ControlServer::Response ControlServer::route(const HTTPRequest& request) const {
  if (!request.header("x-vorlane-control"))
    return Response::json(403, "Forbidden", {{"error", "missing x-vorlane-control header"}});

  // `paired` and `bearer` together pick the 401 message below; `authorized` gates every route but
  // health.
  const auto [paired, authorized] = checkPairing(request);
  const auto bearer = ControlPairing::bearerToken(request.headers);

  // Health is answered before the authorization check, so an unpaired peer can still learn whether
  // pairing is needed.
  if (request.method == "GET" && request.path == "/health") return health({paired, authorized});
  if (!authorized) {
    // A paired store with a bearer token present means the token was wrong; no stored token or no
    // bearer at all means pairing is needed.
    const char* message = (paired && bearer) ? "wrong token — pair again from Quessa" : "needs pairing";
    return Response::json(401, "Unauthorized", {{"error", message}, {"needsPairing", true}});
  }

  const bool loginItem = request.path == "/login-item" && (request.method == "GET" || request.method == "POST");
  const bool quit = request.path == "/quit" && request.method == "POST";
  // These two need the application, not the engine surface, so they come first and still answer
  // while the engine is not running.
  if (loginItem || quit) {
    auto app = targets_.app.lock();
    // The application has gone or is not yet there: the shared 503 answer.
    if (!app) return appNotReady();
    if (loginItem) return routeLoginItem(request, *app);
    Log::engine().notice("control: quit");
    // The quit is asked for first, and the answer is built and sent after it.
    app->quit();
    return Response::json(200, "OK", {{"ok", true}, {"quitting", true}});
  }
  // The Curves routes have their own target and go before the engine surface is looked up.
  if (isCurvesPath(request.path)) return routeCurves(request);

  auto surface = targets_.surface.lock();
  // Every remaining route needs the running engine.
  if (!surface) return Response::json(503, "Service Unavailable", {{"error", "engine not running"}});
  return routeEngine(request, *surface);
}

ControlServer::Response ControlServer::routeLoginItem(const HTTPRequest& request, EngineLifecycle& app) const {
  if (request.method == "GET") return Response::json(200, "OK", loginItemJson(app.loginItemState()));
  // Only a JSON boolean under "on" is accepted; any other type or a missing key gives 400.
  const auto on = request.jsonBool("on");
  if (!on) return badRequest("expected {\"on\": true|false}");
  const auto result = app.setLoginItem(*on);
  Log::engine().notice("control: start with this Mac → %s", onOff(*on));
  auto body = loginItemJson(result.state);
  if (!result.error) return Response::json(200, "OK", body);
  // A failed change still reports the state it left behind, with the error added and status 500.
  body["error"] = *result.error;
  return Response::json(500, "Internal Server Error", body);
}

ControlServer::Response ControlServer::routeCurves(const HTTPRequest& request) const {
  auto curves = targets_.curves.lock();
  if (!curves) return Response::json(503, "Service Unavailable", {{"error", "no Curves analyser in this Engine"}});
  const bool post = request.method == "POST";
  // Only the bare path answers GET; a GET on a subpath falls through to 404.
  if (request.method == "GET" && request.path == "/curves") return Response::json(200, "OK", curves->status());
  if (post && request.path == "/curves/learn") return curvesLearn(request, *curves);
  if (post && request.path == "/curves/pick") {
    const json body = request.jsonObject();
    std::optional<std::string> className;
    std::optional<int64_t> pick;
    // A value of the wrong type counts as absent, so {"class": 3} with no "pick" gets 400.
    if (auto it = body.find("class"); it != body.end() && it->is_string()) className = it->get<std::string>();
    if (auto it = body.find("pick"); it != body.end() && it->is_number_integer()) pick = it->get<int64_t>();
    if (!className && !pick) return badRequest("expected {\"class\": \"...\"} or {\"pick\": 1-5}");
    // A returned text is the analyser's refusal, given back as a 409 conflict.
    if (auto error = curves->apply(className, pick)) return Response::json(409, "Conflict", {{"error", *error}});
    return Response::json(200, "OK", {{"ok", true}});
  }
  if (post && request.path == "/curves/cancel") {
    curves->cancel();
    return Response::json(200, "OK", {{"ok", true}});
  }
  return noRoute(request);
}

ControlServer::Response ControlServer::curvesLearn(const HTTPRequest& request, CurvesControl& curves) const {
  const json body = request.jsonObject();
  const auto device = body.find("device");
  const auto channel = body.find("channel");
  // The device must be a JSON object and the channel an integer; a channel given as a string or a
  // fraction is refused.
  if (device == body.end() || !device->is_object() || channel == body.end() || !channel->is_number_integer())
    return badRequest("expected {\"device\": {\"uid\", \"name\"}, \"channel\": n}");
  // A missing or non-string field reads as the empty string.
  auto textOf = [&](const char* key) {
    auto it = device->find(key);
    return it != device->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  CurvesRequest::Device source{.uid = textOf("uid"), .name = textOf("name"), .channel = channel->get<int64_t>()};
  // One of uid or name is enough to find the device; both empty gives 400.
  if (source.uid.empty() && source.name.empty()) return badRequest("device needs a uid or a name");
  CurvesRequest learn{.source = source};
  // An empty class name is treated as no class.
  if (auto it = body.find("class"); it != body.end() && it->is_string() && !it->get<std::string>().empty())
    learn.className = it->get<std::string>();
  // Only the text "mix" changes the mode; any other value keeps the request's default.
  if (auto it = body.find("mode"); it != body.end() && it->is_string() && it->get<std::string>() == "mix")
    learn.mode = CurvesMode::mix;
  if (auto error = curves.learn(learn)) return Response::json(409, "Conflict", {{"error", *error}});
  return Response::json(200, "OK", {{"ok", true}});
}

ControlServer::Response ControlServer::routeEngine(const HTTPRequest& request, ControlTarget& surface) const {
  const bool post = request.method == "POST";
  if (request.method == "GET" && request.path == "/status") return status(surface);
  if (post && request.path == "/key") {
    const auto key = request.jsonString("key");
    // An empty key is refused like a missing one, so the surface never gets an empty name.
    if (!key || key->empty()) return badRequest("expected {\"key\": \"...\"}");
    surface.setKey(*key);
    Log::engine().notice("control: key → %{public}s", *key);
    return Response::json(200, "OK", {{"ok", true}, {"requested", *key}});
  }
  if (post && request.path == "/correction") {
    const auto on = request.jsonBool("on");
    if (!on) return badRequest("expected {\"on\": true|false}");
    surface.setCorrection(*on);
    Log::engine().notice("control: correction → %s", onOff(*on));
    return Response::json(200, "OK", {{"ok", true}, {"correction", *on}});
  }
  if (post && request.path == "/scale") {
    const auto scale = request.jsonString("scale");
    if (!scale || scale->empty()) return badRequest("expected {\"scale\": \"...\"}");
    surface.setScale(*scale);
    Log::engine().notice("control: scale → %{public}s", *scale);
    return Response::json(200, "OK", {{"ok", true}, {"requested", *scale}});
  }
  return noRoute(request);
}

ControlServer::Response ControlServer::status(const ControlTarget& surface) const {
  // Each read copies under the supervisor's lock; the answer is built after.
  const auto vocals = surface.vocals();
  const auto plugins = surface.loadedPlugins();
  json key = nullptr, correction = nullptr, chains = json::array();
  for (const auto& v : vocals) {
    // The first chain that reports a key and the first that reports correction give the top-level
    // values; for example, chains with no key and then "C" answer "C", and with none at all the
    // value stays null.
    if (key.is_null() && v.current) key = *v.current;
    if (correction.is_null() && v.correction) correction = *v.correction;
    chains.push_back(vocalChainJson(v));
  }
  return Response::json(200, "OK", {{"key", key}, {"correction", correction}, {"plugins", plugins}, {"chains", chains}});
}

}  // namespace vorlane
