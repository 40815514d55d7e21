// Who asked for a launch: the parents of the launching process, read from a /proc
// folder built for the test, and the desktop entries that name their programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_entries.h"
#include "platform/process_tree.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;

// The uid every fake process has unless a case gives another; 1001 below marks another user's
// process.
constexpr unsigned kUser = 1000;
// The agent's own pid; a chain that reaches it gives no asker.
constexpr int kAgent = 50;
// The launcher runs this same executable, which is how a launcher at pid 200 differs from the
// python3 client that counts as its own asker.
const fs::path kAgentExe = "/opt/vorlane/bin/vorlane";

// A /proc folder with the processes a test gives it.
struct FakeProc {
  // Each FakeProc has its own temporary home, so cases never share processes.
  vorlane::testing::TempHome home;
  fs::path root = home.path() / "proc";
  void add(int pid, int parent, const std::string& name, const fs::path& exe, unsigned uid = kUser) {
    const auto dir = root / std::to_string(pid);
    fs::create_directories(dir);
    // The name goes in parentheses before the state and parent. Because the name may itself hold
    // spaces and parentheses, as "odd (name) x" does, the parent cannot be found by splitting on
    // the first ')' or on spaces.
    std::ofstream(dir / "stat") << pid << " (" << name << ") S " << parent << " " << pid << " 0 0 -1 4194560\n";
    // status repeats the name and parent and gives four uid fields, here all the same.
    std::ofstream(dir / "status") << "Name:\t" << name << "\nUmask:\t0022\nState:\tS (sleeping)\nPPid:\t" << parent
                                  << "\nUid:\t" << uid << "\t" << uid << "\t" << uid << "\t" << uid << "\n";
    // An empty exe leaves no link, like a process whose executable can't be read.
    if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
  }
  std::optional<int> asker(int launcher) const {
    // Asks on behalf of the agent's pid, user and executable, and keeps only the asker's pid.
    const auto p = ProcessTree(root).launchingProcess(launcher, kAgent, kUser, kAgentExe);
    return p ? std::optional<int>(p->pid) : std::nullopt;
  }
};

TEST(ProcessTree, ReadsAProcessAndItsNameWithSpacesAndParentheses) {
  FakeProc proc;
  proc.add(7, 3, "odd (name) x", "/usr/bin/odd");
  const auto p = ProcessTree(proc.root).find(7);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "odd (name) x");
  EXPECT_EQ(p->parent, 3);
  EXPECT_EQ(p->uid, kUser);
  EXPECT_EQ(p->executable, "/usr/bin/odd");
  // Pid 8 has no folder, so find returns nothing.
  EXPECT_FALSE(ProcessTree(proc.root).find(8));
  proc.add(9, 3, "quessa", "/opt/quessa/quessa (deleted)");
  // The kernel appends " (deleted)" to the link of a replaced executable, and the reported path
  // leaves that suffix out.
  EXPECT_EQ(ProcessTree(proc.root).find(9)->executable, "/opt/quessa/quessa");
}

TEST(ProcessTree, TheAskerIsTheFirstProcessPastTheLaunchingPlumbing) {
  struct Case {
    std::string what;
    std::function<void(FakeProc&)> build;  // the launcher is always process 200
    std::optional<int> asker;
  };
  // The launcher is pid 200 running the agent's executable, under whatever parent the case picks.
  const auto launcher = [](FakeProc& p, int parent) { p.add(200, parent, "vorlane", kAgentExe); };
  const std::vector<Case> cases{
      {"through xdg-open, gio-launch-desktop and env",
       [&](FakeProc& p) {
         p.add(100, 1, "quessa", "/opt/quessa/quessa");
         p.add(101, 100, "gio-launch-desk", "/usr/libexec/gio-launch-desktop");
         p.add(102, 101, "env", "/usr/bin/env");
         // xdg-open's executable is a shell here, yet it is still passed over on the way up to
         // 100.
         p.add(103, 102, "xdg-open", "/usr/bin/dash");
         launcher(p, 103);
       },
       100},
      {"straight from a program", [&](FakeProc& p) { p.add(100, 1, "tool", "/usr/bin/tool"); launcher(p, 100); }, 100},
      {"a client that is not the launcher counts itself",
       [&](FakeProc& p) { p.add(200, 1, "python3", "/usr/bin/python3.11"); }, 200},
      {"a shell run by process 1", [&](FakeProc& p) { p.add(100, 1, "bash", "/usr/bin/bash"); launcher(p, 100); },
       std::nullopt},
      {"the user's service manager",
       [&](FakeProc& p) { p.add(100, 1, "systemd", "/usr/lib/systemd/systemd"); launcher(p, 100); }, std::nullopt},
      {"the session manager",
       [&](FakeProc& p) {
         p.add(100, 1, "gnome-session-b", "/usr/libexec/gnome-session-binary");
         launcher(p, 100);
       },
       std::nullopt},
      {"another user's program",
       [&](FakeProc& p) { p.add(100, 1, "tool", "/usr/bin/tool", 1001); launcher(p, 100); }, std::nullopt},
      {"the agent itself", [&](FakeProc& p) { p.add(kAgent, 1, "vorlane", kAgentExe); launcher(p, kAgent); },
       std::nullopt},
      {"a parent that is gone", [&](FakeProc& p) { launcher(p, 150); }, std::nullopt},
      {"process 1 itself", [&](FakeProc& p) { p.add(1, 0, "init", "/sbin/init"); launcher(p, 1); }, std::nullopt},
  };
  // Each case builds a new /proc, so no process carries over into the next case.
  for (const auto& c : cases) {
    FakeProc proc;
    c.build(proc);
    EXPECT_EQ(proc.asker(200), c.asker) << c.what;
  }
}

TEST(DesktopEntries, NamesTheApplicationWhoseEntryRunsTheProgram) {
  vorlane::testing::TempHome home;
  const fs::path mine = home.path() / "local", system = home.path() / "system", bin = home.path() / "bin";
  fs::create_directories(mine / "kde");
  fs::create_directories(system);
  fs::create_directories(bin);
  for (const char* program : {"quessa", "tool", "hidden", "via-env", "on-path"}) std::ofstream(bin / program) << "";
  // The entry's Exec names this link, yet looking up the real program finds the entry, so links
  // are resolved before comparing.
  fs::create_symlink(bin / "quessa", bin / "quessa-link");
  // A quoted Exec path with a %u field code. The action section's Exec also names tool, yet tool
  // resolves to the kde entry below, and Name stays the entry's own.
  std::ofstream(mine / "com.quessa.app.desktop")
      << "[Desktop Entry]\nType=Application\nName=Quessa\nName[de]=Quessa DE\nExec=\"" << (bin / "quessa-link").string()
      << "\" %u\n[Desktop Action x]\nName=Other\nExec=" << (bin / "tool").string() << "\n";
  // In the kde subfolder, the id joins the subfolder and the file name with a dash: kde-tool.
  std::ofstream(mine / "kde" / "tool.desktop") << "[Desktop Entry]\nName=A Tool\nExec=" << (bin / "tool").string() << " --go\n";
  std::ofstream(mine / "hidden.desktop") << "[Desktop Entry]\nName=Gone\nHidden=true\nExec=" << (bin / "hidden").string() << "\n";
  // Has the same file name as the hidden entry in the first folder, so it is shadowed, not found.
  std::ofstream(system / "hidden.desktop") << "[Desktop Entry]\nName=Shadowed\nExec=" << (bin / "hidden").string() << "\n";
  // The variable assignments after env are skipped, and the program after them is what gets
  // matched.
  std::ofstream(system / "env.desktop") << "[Desktop Entry]\nName=With Env\nExec=env A=1 B=2 " << (bin / "via-env").string() << "\n";
  // Names the program without a folder, so it is found through PATH, which is set to bin for this
  // test.
  std::ofstream(system / "path.desktop") << "[Desktop Entry]\nName=On Path\nExec=on-path %f\n";
  const testing::ScopedEnv path("PATH", bin.string());

  const DesktopEntries entries({mine, system});
  const auto quessa = entries.forExecutable(bin / "quessa");
  ASSERT_TRUE(quessa);
  EXPECT_EQ(quessa->id, "com.quessa.app");
  EXPECT_EQ(quessa->name, "Quessa");
  const auto tool = entries.forExecutable(bin / "tool");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->id, "kde-tool");
  EXPECT_EQ(tool->name, "A Tool");
  EXPECT_FALSE(entries.forExecutable(bin / "hidden"));  // hidden in the first folder hides it everywhere
  ASSERT_TRUE(entries.forExecutable(bin / "via-env"));
  EXPECT_EQ(entries.forExecutable(bin / "via-env")->name, "With Env");
  ASSERT_TRUE(entries.forExecutable(bin / "on-path"));
  EXPECT_EQ(entries.forExecutable(bin / "on-path")->id, "path");
  EXPECT_FALSE(entries.forExecutable(home.path() / "elsewhere"));
}

// Entries are read on the way to a question, so each is read only up to a bound.
TEST(DesktopEntries, AnEntryLargerThanAnyRealOneIsPassedOver) {
  vorlane::testing::TempHome home;
  const fs::path apps = home.path() / "apps", bin = home.path() / "bin";
  fs::create_directories(apps);
  fs::create_directories(bin);
  for (const char* program : {"small", "large"}) std::ofstream(bin / program) << "";
  const auto entry = [&](const char* program, size_t padding) {
    std::ofstream(apps / (std::string(program) + ".desktop"))
        << "[Desktop Entry]\nName=" << program << "\nExec=" << (bin / program).string() << "\n#"
        << std::string(padding, 'x') << "\n";
  };
  // 60 KiB of padding is accepted and 64 KiB is not, so the bound lies between these sizes plus
  // their other lines.
  entry("small", 60 * 1024);
  entry("large", 64 * 1024);
  const DesktopEntries entries({apps});
  EXPECT_TRUE(entries.forExecutable(bin / "small"));
  EXPECT_FALSE(entries.forExecutable(bin / "large"));
}

TEST(DesktopEntries, SearchesTheUsersDataFolderFirst) {
  const vorlane::testing::TempHome home;
  const fs::path set = home.path() / "data";
  const struct {
    std::optional<std::string> dataHome;
    fs::path first;
  } cases[] = {
      {std::nullopt, home.dataHome() / "applications"},
      {set.string(), set / "applications"},
      {"relative/data", home.dataHome() / "applications"},  // not absolute: passed over
  };
  // An unset or relative XDG_DATA_HOME falls back to the home's data folder. The XDG_DATA_DIRS
  // entries follow in order, each with applications appended.
  for (const auto& c : cases) {
    const testing::ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    const testing::ScopedEnv dataDirs("XDG_DATA_DIRS", "/one:/two");
    const auto folders = DesktopEntries::defaultFolders();
    EXPECT_EQ(folders, (std::vector<fs::path>{c.first, "/one/applications", "/two/applications"}))
        << c.dataHome.value_or("(unset)");
  }
}

}  // namespace
}  // namespace vorlane::platform
