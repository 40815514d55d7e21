#pragma once

// What tests of the shipped program on a virtual X display share: starting Xvfb (it
// tells its display number through a pipe), starting the program with a few
// environment additions and its standard error in a file, and ending both.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::testing {

inline bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Where a test's screenshot named `name` goes: a folder of the build tree, never the
// source tree or whatever folder the test happens to run in.
inline std::filesystem::path screenshotPath(const std::string& name) {
  const std::filesystem::path folder = VORLANE_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  return folder / name;
}

// What `command` prints on standard output, run by the shell.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

inline std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child running `argv` with `env` added; its standard error goes to `errFile`.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::filesystem::path& errFile) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
  const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::dup2(fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Asks `pid` to end, and kills it when it has not within `limit`.
inline void endProcess(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) != 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// An Xvfb server of 1280×800 for the test's life, which never resets, started with `extraArguments`
// besides (an "-auth" file, say); `display` is empty when it did not start.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::vector<std::string>& extraArguments = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      // Without -noreset the server resets whenever its last client leaves and refuses
      // clients meanwhile: a test's own xdotool, ending just as trayer or the agent
      // connects, would then end them.
      std::vector<const char*> argv{"Xvfb",     "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                                    "-nolisten", "tcp",        "-noreset"};
      for (const auto& a : extraArguments) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes its display's number once it listens; one that never does within
    // 30 s counts as not started.
    std::string number;
    char c;
    pollfd ready{fds[0], POLLIN, 0};
    while (::poll(&ready, 1, 30000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() { endProcess(pid_); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& display() const { return display_; }

  // What xdotool prints when run on this display with `arguments` (its complaints
  // dropped), without the line end after it.
  std::string xdotool(const std::string& arguments) const {
    std::string out = commandOutput("DISPLAY=" + display_ + " xdotool " + arguments + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // Saves the whole screen (or only the X window `window`, when given) as an X window
  // dump at `file`, and as a PNG beside it when ImageMagick is there; whether the dump
  // was written.
  bool screenshot(const std::filesystem::path& file, const std::string& window = {}) const {
    const std::string what = window.empty() ? "-root" : "-id " + window;
    if (std::system(("xwd " + what + " -silent -display " + display_ + " -out '" + file.string() + "'").c_str()) != 0)
      return false;
    if (onPath("convert")) {
      auto png = file;
      png.replace_extension(".png");
      (void)std::system(("convert '" + file.string() + "' '" + png.string() + "' 2>/dev/null").c_str());
    }
    return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vorlane::testing
