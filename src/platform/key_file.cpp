/*
 * Splits `text` into lines at '\n' and reports each "key=value" line with the group opened by the
 * latest "[...]" line; comment lines, blank lines and lines without '=' are passed over.
 */
#include "platform/key_file.h"

namespace vorlane::platform::keyfile {
namespace {

// `text` without the spaces, tabs and carriage returns around it.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  // `first` found a non-blank, so a last non-blank exists: "  a=b \r" gives first 2, last 4,
  // "a=b".
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

void forEachEntry(std::string_view text,
                  const std::function<void(std::string_view group, std::string_view key, std::string_view value)>& visit) {
  std::string_view group;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // A final line without '\n' empties `text`, ending the loop after it.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      group = line.back() == ']' && line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view{};
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Only the first '=' splits: "a = b=c" gives key "a", value "b=c".
    visit(group, trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
  }
}

}  // namespace vorlane::platform::keyfile
