#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vorlane {

// One answer of the control protocol: a status line and a JSON body.
struct ControlResponse {
  int status = 200;
  std::string reason;
  std::string body;  // a JSON document

  // Serialises `object` compactly; a value that cannot be serialised (text that is
  // not UTF-8) gives the body "{}" with the same status.
  static ControlResponse json(int status, std::string reason, const nlohmann::json& object);

  // The whole message as written to the connection.
  std::string serialized() const;

  bool operator==(const ControlResponse&) const = default;
};

}  // namespace vorlane
