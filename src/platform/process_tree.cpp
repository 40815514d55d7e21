/*
 * Reads processes from a /proc-style folder and walks up a launch's chain of parents to find the
 * process that asked for it. `find` builds a ProcessInfo from each process's stat, status and exe
 * entries. `launchingProcess` calls `find` at each step and passes over launch helpers, shells and
 * this program, matched by executable path or kernel short name. It rejects the first other
 * process when it belongs to another user, is the caller itself or is a session manager. The only
 * state is the /proc root given at construction.
 */
#include "platform/process_tree.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/thread_name.h"

namespace vorlane::platform {
namespace {

// A process matches when its executable's file name equals a candidate, or when its kernel short
// name equals the candidate cut to kThreadNameMax bytes, since the kernel keeps only a prefix of
// long names; so "gnome-session-binary" still matches a process whose executable cannot be read.
bool namedAmong(const ProcessInfo& p, const std::initializer_list<std::string_view> names) {
  const std::string file = p.executable.filename().string();
  for (std::string_view n : names) {
    if (!file.empty() && file == n) return true;
    if (p.name == n.substr(0, kThreadNameMax)) return true;
  }
  return false;
}

bool passesLaunchesOn(const ProcessInfo& p, const std::filesystem::path& selfExecutable) {
  if (!selfExecutable.empty() && p.executable == selfExecutable) return true;
  return namedAmong(p, {"vorlane", "xdg-open", "gio", "gio-launch-desktop", "env", "sh", "bash", "dash", "zsh",
                        "ksh", "mksh", "fish", "tcsh", "csh", "busybox"});
}

bool isSessionManager(const ProcessInfo& p) {
  return namedAmong(p, {"systemd", "gnome-session", "gnome-session-binary", "ksmserver", "plasma_session",
                        "startplasma-x11", "startplasma-wayland", "xfce4-session", "lxsession", "lxqt-session",
                        "mate-session", "cinnamon-session", "budgie-session", "x-session-manager"});
}

}  // namespace

std::filesystem::path ownExecutable() {
  std::error_code ec;
  // The error-code overload reports failure through `ec` instead of throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::optional<ProcessInfo> ProcessTree::find(int pid) const {
  if (pid <= 0) return std::nullopt;
  const auto dir = proc_ / std::to_string(pid);
  ProcessInfo info;
  info.pid = pid;
  {
    // "pid (name) state ppid …": the name may hold spaces and parentheses, so it
    // runs to the last ")".
    std::ifstream in(dir / "stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    info.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    // The state field is read and dropped; the parent pid is the number that follows it.
    if (!(rest >> state >> info.parent)) return std::nullopt;
  }
  {
    std::ifstream in(dir / "status");
    std::string line;
    bool found = false;
    while (std::getline(in, line))
      if (line.rfind("Uid:", 0) == 0) {
        // The first number after "Uid:" is the real user id; a status file without that line makes
        // `find` give none, as an unreadable stat does.
        std::istringstream(line.substr(4)) >> info.uid;
        found = true;
        break;
      }
    if (!found) return std::nullopt;
  }
  std::error_code ec;
  info.executable = std::filesystem::read_symlink(dir / "exe", ec);
  if (ec) info.executable.clear();
  // A program replaced on disk while it runs (an update) keeps its name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (const std::string text = info.executable.string();
      text.size() > kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    info.executable = text.substr(0, text.size() - kDeleted.size());
  return info;
}

std::optional<ProcessInfo> ProcessTree::launchingProcess(int launcher, int self, unsigned uid,
                                                         const std::filesystem::path& selfExecutable) const {
  int pid = launcher;
  // A chain of launchers is short; a loop in a broken tree ends here.
  for (int step = 0; step < 64 && pid > 1; ++step) {
    const auto p = find(pid);
    if (!p) return std::nullopt;
    // This process itself is never passed over, even though its own executable would match, so
    // reaching it ends the walk with none below.
    if (p->pid != self && passesLaunchesOn(*p, selfExecutable)) {
      pid = p->parent;
      continue;
    }
    if (p->uid != uid || p->pid == self || isSessionManager(*p)) return std::nullopt;
    return p;
  }
  // Reaching process 1 or 0, or taking 64 steps, gives none.
  return std::nullopt;
}

std::optional<ProcessInfo> ProcessTree::launchingProcessForThisProcess(int launcher) const {
  return launchingProcess(launcher, ::getpid(), ::getuid(), ownExecutable());
}

}  // namespace vorlane::platform
