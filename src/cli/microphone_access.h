#pragma once

// Permission to use audio input, as the diagnostics ask for it before they open a
// device's inputs. On Linux audio capture needs no per-program permission, so the
// system answer is "authorised"; other answers are what a test can make it give.

#include <functional>

namespace vorlane::Diagnostics {

class MicrophoneAccess {
 public:
  enum class Status { authorized, denied, restricted, notDetermined };
  virtual ~MicrophoneAccess() = default;
  virtual Status status() = 0;
  // Asks the user; `answer` gets whether access was granted, on any thread, or never.
  virtual void request(std::function<void(bool granted)> answer) = 0;

  static MicrophoneAccess& system();
};

}  // namespace vorlane::Diagnostics
