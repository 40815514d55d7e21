#pragma once

// A request as the reader hands it to the routes once it is whole.

#include <map>
#include <string>

#include "control/control_server.h"

namespace vorlane::testing {

inline HTTPRequest completeRequest(std::string method, std::string path, std::map<std::string, std::string> headers) {
  HTTPRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.headers = std::move(headers);
  r.isComplete = true;
  return r;
}

}  // namespace vorlane::testing
