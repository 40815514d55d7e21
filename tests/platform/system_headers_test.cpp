#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The system's own headers: what includes them talks to the operating system, which
// only the platform layer does.
const std::regex kSystemHeader(
    R"(^\s*#\s*include\s*<(unistd\.h|fcntl\.h|poll\.h|signal\.h|csignal|pthread\.h|sys/[^>]+)>)");

bool isSource(const fs::path& p) {
  static const std::vector<std::string> extensions = {".h", ".hpp", ".cpp", ".cc", ".cxx", ".inl", ".ipp"};
  return std::find(extensions.begin(), extensions.end(), p.extension().string()) != extensions.end();
}

// "<file> includes <header>" for every system header included by a source under
// `root`, the file named relative to `root`, leaving out the folder `exempt` (relative).
std::vector<std::string> systemIncludes(const fs::path& root, const fs::path& exempt = {}) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || !isSource(entry.path())) continue;
    const fs::path relative = entry.path().lexically_relative(root);
    if (!exempt.empty() && *relative.begin() == exempt) continue;
    std::ifstream in(entry.path());
    std::smatch match;
    for (std::string line; std::getline(in, line);)
      if (line.find("include") != std::string::npos && std::regex_search(line, match, kSystemHeader))
        found.push_back(relative.generic_string() + " includes <" + match[1].str() + ">");
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(PlatformBoundary, OnlyThePlatformLayerIncludesSystemHeaders) {
  const fs::path src = VORLANE_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(src / "platform")) << src;
  // The scan sees what the platform layer itself includes, so finding nothing elsewhere means something.
  const auto inPlatform = systemIncludes(src / "platform");
  EXPECT_NE(std::find(inPlatform.begin(), inPlatform.end(), "files.cpp includes <unistd.h>"), inPlatform.end());
  EXPECT_NE(std::find(inPlatform.begin(), inPlatform.end(), "render_lock.h includes <pthread.h>"), inPlatform.end());

  for (const std::string& offence : systemIncludes(src, "platform"))
    ADD_FAILURE() << "src/" << offence << ": operating-system calls belong in src/platform";
}

}  // namespace
