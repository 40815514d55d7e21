#pragma once

#include "control/login_item_state.h"

namespace vorlane {

// What the control server may ask of the application. The application implements
// it; the server holds it weakly and calls it from its own queue.
class EngineLifecycle {
 public:
  virtual ~EngineLifecycle() = default;

  virtual LoginItemState loginItemState() = 0;
  // Switches the login item at once and reports the state afterwards.
  virtual LoginItemSwitch setLoginItem(bool on) = 0;
  // Returns at once; the application ends shortly after, on its main thread.
  virtual void quit() = 0;
};

}  // namespace vorlane
