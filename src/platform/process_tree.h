#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlane::platform {

// This process's program file as the kernel names it; empty when it cannot be read.
std::filesystem::path ownExecutable();

// One process as /proc shows it.
struct ProcessInfo {
  int pid = 0;
  int parent = 0;
  unsigned uid = 0;                   // the real user
  std::string name;                   // the kernel's short name (at most 15 bytes)
  std::filesystem::path executable;   // empty when it cannot be read (another user's process)
};

// The processes of this machine, read from a /proc folder (another one in tests).
class ProcessTree {
 public:
  explicit ProcessTree(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
  std::optional<ProcessInfo> find(int pid) const;

  // The process that asked for a launch that `launcher` carried out: its parents
  // are walked past the programs that only pass a launch on (this program itself,
  // xdg-open, gio, gio-launch-desktop, a shell, env) to the first other one. It
  // counts only when it belongs to `uid`, is not `self`, not process 1 and not a
  // session manager (which starts whatever the desktop starts); otherwise none.
  std::optional<ProcessInfo> launchingProcess(int launcher, int self, unsigned uid,
                                              const std::filesystem::path& selfExecutable) const;
  // The same, with this process (its user and program) as the one to pass over.
  std::optional<ProcessInfo> launchingProcessForThisProcess(int launcher) const;

 private:
  std::filesystem::path proc_;
};

}  // namespace vorlane::platform
