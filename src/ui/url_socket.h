#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::ui {

// vorlane:// URLs handed from a short-lived process to the running agent over a
// local socket in the user's runtime folder. The socket file is the user's alone,
// and the agent takes URLs only from processes of its own user.
class URLSocket {
 public:
  static constexpr const char* kFileName = "vorlane-agent.socket";
  // $XDG_RUNTIME_DIR/kFileName; none without a runtime folder.
  static std::optional<std::filesystem::path> defaultPath();

  // Hands `urls` to the agent listening at `path`; false when none listens there.
  static bool forward(const std::filesystem::path& path, const std::vector<std::string>& urls);

  // Listens at `path` (replacing a stale socket file) and calls `received` on its
  // own thread with each delivery's URLs. Throws std::runtime_error when it cannot listen.
  URLSocket(std::filesystem::path path, std::function<void(std::vector<std::string>)> received);
  ~URLSocket();
  URLSocket(const URLSocket&) = delete;
  URLSocket& operator=(const URLSocket&) = delete;

  // The arguments that are vorlane:// URLs, in order.
  static std::vector<std::string> urlArguments(const std::vector<std::string>& arguments);

 private:
  void serve();

  std::filesystem::path path_;
  std::function<void(std::vector<std::string>)> received_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace vorlane::ui
