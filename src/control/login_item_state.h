#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vorlane {

// Whether the system starts the agent at login.
enum class LoginItemState { enabled, notRegistered, requiresApproval, notFound };

// "On" for the status menu's check mark and the control protocol: enabled, or
// registered and waiting for the user's approval.
bool isOn(LoginItemState state);
// "enabled", "notRegistered", "requiresApproval" or "notFound".
const char* name(LoginItemState state);
// {"on": bool, "status": name, "needsApproval": bool}
nlohmann::json loginItemJson(LoginItemState state);

// The outcome of switching the login item: the state read afterwards, and the
// error's text when the switch failed.
struct LoginItemSwitch {
  LoginItemState state = LoginItemState::notRegistered;
  std::optional<std::string> error;
};

}  // namespace vorlane
