#pragma once

#include <string>

namespace vorlane {

// The health of one device key, or of the whole agent: searching (why), running (the
// device names) or failed (the error's text). Shown in the status menu and the
// routing window's header.
class SupervisorHealth {
 public:
  enum class Kind { searching, running, failed };

  static SupervisorHealth searching(std::string text) { return {Kind::searching, std::move(text)}; }
  static SupervisorHealth running(std::string deviceName) { return {Kind::running, std::move(deviceName)}; }
  static SupervisorHealth failed(std::string text) { return {Kind::failed, std::move(text)}; }

  Kind kind() const { return kind_; }
  bool isSearching() const { return kind_ == Kind::searching; }
  bool isRunning() const { return kind_ == Kind::running; }
  bool isFailed() const { return kind_ == Kind::failed; }
  // The reason, or the device names of a running health.
  const std::string& text() const { return text_; }

  // "Searching — …", "Running — <devices>", "Failed — …".
  std::string label() const;
  // As `label`, except that a running health reads "Running" alone.
  std::string shortLabel() const;

  bool operator==(const SupervisorHealth&) const = default;

 private:
  SupervisorHealth(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace vorlane
