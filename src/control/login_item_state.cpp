/*
 * Maps LoginItemState to the protocol's words and JSON. requiresApproval counts as on and also
 * sets needsApproval.
 */
#include "control/login_item_state.h"

namespace vorlane {

bool isOn(LoginItemState state) {
  return state == LoginItemState::enabled || state == LoginItemState::requiresApproval;
}

const char* name(LoginItemState state) {
  switch (state) {
    case LoginItemState::enabled:
      return "enabled";
    case LoginItemState::notRegistered:
      return "notRegistered";
    case LoginItemState::requiresApproval:
      return "requiresApproval";
    case LoginItemState::notFound:
      return "notFound";
  }
  // Any value outside the four enumerators reads as "notRegistered".
  return "notRegistered";
}

nlohmann::json loginItemJson(LoginItemState state) {
  // Example: requiresApproval gives {"on": true, "status": "requiresApproval", "needsApproval":
  // true}.
  return {{"on", isOn(state)}, {"status", name(state)}, {"needsApproval", state == LoginItemState::requiresApproval}};
}

}  // namespace vorlane
