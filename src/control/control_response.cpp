/*
 * Builds control answers whose body is always JSON and writes each as a whole HTTP/1.1 message
 * that states its body length and asks the peer to close.
 */
#include "control/control_response.h"

namespace vorlane {

ControlResponse ControlResponse::json(int status, std::string reason, const nlohmann::json& object) {
  ControlResponse r{status, std::move(reason), "{}"};
  try {
    r.body = object.dump();
  } catch (const nlohmann::json::exception&) {
    r.body = "{}";
  }
  return r;
}

std::string ControlResponse::serialized() const {
  std::string out;
  // The 128 bytes cover the fixed header text and both numbers, so the message fits in one
  // allocation.
  out.reserve(128 + reason.size() + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  out += "\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace vorlane
