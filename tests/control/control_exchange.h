#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "control/loopback_client.h"

namespace vorlane::testing {

// One answer of the control server, as a companion reads it.
struct ControlAnswer {
  int status = 0;  // 0: no HTTP answer came
  std::string reason;
  nlohmann::json body;
  bool closed = false;  // the server closed the connection after answering
};

// One request with the marker header and, when given, the bearer token; `body`
// absent sends no body at all.
inline ControlAnswer controlExchange(uint16_t port, const std::string& method, const std::string& path,
                                     const std::optional<std::string>& token,
                                     const std::optional<std::string>& body = {}) {
  std::string request = method + " " + path + " HTTP/1.1\r\nx-vorlane-control: 1\r\n";
  if (token) request += "authorization: Bearer " + *token + "\r\n";
  if (body) request += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  request += "\r\n" + body.value_or("");
  LoopbackClient c("127.0.0.1", port);
  ControlAnswer a;
  if (!c.connected() || !c.send(request)) return a;
  const auto reply = c.readToEnd();
  a.closed = reply.end == LoopbackClient::End::closed;
  const auto headEnd = reply.bytes.find("\r\n\r\n");
  const auto lineEnd = reply.bytes.find("\r\n");
  if (headEnd == std::string::npos || reply.bytes.rfind("HTTP/1.1 ", 0) != 0) return a;
  a.status = std::stoi(reply.bytes.substr(9, 3));
  a.reason = reply.bytes.substr(13, lineEnd - 13);
  a.body = nlohmann::json::parse(reply.bytes.substr(headEnd + 4), nullptr, false);
  return a;
}

}  // namespace vorlane::testing
