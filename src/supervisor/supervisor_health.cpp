/*
 * Forms the shown text of a health: its kind's word, a dash and its text. A running health's short
 * form is the word alone.
 */
#include "supervisor/supervisor_health.h"

namespace vorlane {

std::string SupervisorHealth::label() const {
  switch (kind_) {
    case Kind::searching:
      return "Searching — " + text_;
    case Kind::running:
      return "Running — " + text_;
    case Kind::failed:
      return "Failed — " + text_;
  }
  return text_;
}

std::string SupervisorHealth::shortLabel() const { return kind_ == Kind::running ? "Running" : label(); }

}  // namespace vorlane
