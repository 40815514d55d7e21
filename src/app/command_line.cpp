/*
 * Turns the launch arguments into a CommandLine by trying the rows of kRows in order and keeping
 * the first row whose switch or alias appears anywhere among the arguments. The argument after
 * that switch supplies the command's value. The file also finds vorlane: URL arguments and blanks
 * their secrets in place, builds the help text, and picks the plug-in that --key sets.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/text.h"
#include "platform/url_text.h"

namespace vorlane::app {
namespace {

using Command = CommandLine::Command;

struct Row {
  Command command;
  const char* name;
  const char* alias;
};

// The dispatch order. Earlier rows win over later ones.
constexpr Row kRows[] = {
    {Command::help, "--help", "-h"},
    {Command::list, "--list", nullptr},
    {Command::plugins, "--plugins", nullptr},
    {Command::midi, "--midi", nullptr},
    {Command::chains, "--chains", nullptr},
    {Command::presets, "--presets", nullptr},
    {Command::bench, "--bench", nullptr},
    {Command::probe, "--probe", nullptr},
    {Command::key, "--key", nullptr},
    {Command::testCorrection, "--test-correction", nullptr},
    {Command::testPresets, "--test-presets", nullptr},
    {Command::testPassthrough, "--test-passthrough", nullptr},
    {Command::testEffect, "--test-effect", nullptr},
    {Command::keySweep, "--key-sweep", nullptr},
    {Command::curves, "--curves", nullptr},
    {Command::params, "--params", nullptr},
};

// A whole argument read as a finite decimal number ("5", "-2", "2.5", "1e1"); none for
// anything else ("5s", "", " 5", and the texts strtod would also take: "inf", "nan",
// hexadecimal "0x10"), which would otherwise let a probe run for ever.
std::optional<double> wholeNumber(const std::string& text) {
  // Checks the shape by hand before strtod sees the text. For example, "-.5" passes (sign, no
  // integer digits, one fraction digit) and gives -0.5, while "2.5e" fails because the exponent
  // has no digits.
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // At least one digit is needed on either side of the point, so ".", "+" and "inf" stop here.
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  // Trailing text such as the "s" of "5s" leaves `i` short of the end.
  if (i != text.size()) return std::nullopt;
  errno = 0;
  const double value = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;  // "1e999"
  return value;
}

// Stars the half-open range [from, to); it writes nothing when from is not before to.
void overwrite(char* from, char* to) {
  for (char* c = from; c < to; ++c) *c = '*';
}

}  // namespace

std::vector<std::string> urlArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> urls;
  for (const auto& a : arguments)
    if (platform::url::isVorlaneURL(a)) urls.push_back(a);
  return urls;
}

void hideURLSecrets(char* argument) {
  if (!argument || !platform::url::isVorlaneURL(argument)) return;
  char* const end = argument + std::strlen(argument);
  // Everything after the path: the query and the fragment, whatever form they take.
  char* const afterPath = std::find_if(argument, end, [](char c) { return c == '?' || c == '#'; });
  overwrite(afterPath + (afterPath < end ? 1 : 0), end);
  // User-info: between "//" and the last "@" before the path.
  char* const rest = argument + 8;
  // This runs only when "//" comes before the query or fragment; a URL without an authority keeps
  // everything up to its path.
  if (afterPath - rest >= 2 && rest[0] == '/' && rest[1] == '/') {
    char* const authority = rest + 2;
    char* const authorityEnd = std::find(authority, afterPath, '/');
    for (char* at = authorityEnd; at > authority; --at)
      if (at[-1] == '@') {
        overwrite(authority, at - 1);
        break;
      }
  }
}

// Gives the primary name and never the alias, and gives empty for the agent, which has no row.
std::string CommandLine::switchName(Command command) {
  for (const Row& row : kRows)
    if (row.command == command) return row.name;
  return {};
}

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
  CommandLine line;
  // Each row searches the whole argument list, so position does not matter: "--list --help" gives
  // help, because the help row comes first.
  for (const Row& row : kRows) {
    auto at = std::find_if(arguments.begin(), arguments.end(), [&](const std::string& a) {
      return a == row.name || (row.alias && a == row.alias);
    });
    if (at == arguments.end()) continue;
    line.command = row.command;
    const auto next = std::next(at);
    const bool hasNext = next != arguments.end();
    auto nameUnlessSwitch = [&]() -> std::optional<std::string> {
      // A following argument counts as a name only if it does not begin with "--". For example,
      // "--test-effect --window" keeps the default kTunePlugin.
      if (hasNext && next->rfind("--", 0) != 0) return *next;
      return std::nullopt;
    };
    switch (row.command) {
      case Command::probe:
        // A value that is not a whole finite number, such as "5s", is ignored and probeSeconds
        // keeps its default of 20.
        if (hasNext)
          if (auto seconds = wholeNumber(*next)) line.probeSeconds = *seconds;
        break;
      case Command::key:
        // The key takes whatever follows, even another switch.
        if (hasNext) line.key = *next;
        break;
      case Command::testCorrection:
      case Command::testEffect:
        line.pluginName = nameUnlessSwitch().value_or(kTunePlugin);
        break;
      case Command::keySweep:
        line.pluginName = kTunePlugin;
        break;
      case Command::curves:
        if (hasNext) {
          line.curvesSource = *next;
          // The class is the second argument after the switch when there is one; otherwise
          // "Adaptive" stays.
          if (std::next(next) != arguments.end()) line.curvesClass = *std::next(next);
        }
        break;
      case Command::params:
        line.pluginName = nameUnlessSwitch();
        break;
      default:
        break;
    }
    return line;
  }
  // No row matched, so the command keeps its default of agent.
  return line;  // the agent
}

std::string helpText(const std::string& configFile) {
  return "Vorlane — hosts plugins between console inputs and outputs.\n"
         "\n"
         "  --list             audio devices with channel counts and UIDs\n"
         "  --plugins          installed Audio Units (instruments, effects, music effects)\n"
         "  --midi             local MIDI sources (▶ = routed, ✗ = routed but absent)\n"
         "  --chains           the configured signal flow, without starting anything\n"
         "  --probe [seconds]  meter every input channel, patching nothing (default 20s)\n"
         "  --params [NAME]    a plugin's presets, state properties, and parameter tree\n"
         "  --curves SRC [CLASS]  learn with Curves AQ from a file or \"Device:channel\" (default class Adaptive)\n"
         "  --window           run with the window open\n"
         "  --help             this\n"
         "\n"
         "With no arguments, runs as a menu-bar agent.\n"
         "Config: " +
         configFile;
}

// Only the first installed unit that matches a name is looked at. If that unit lacks "Tune" (the
// match is case-sensitive), the name is skipped even when a later unit would qualify. The
// configured name is returned, not the unit's name. For example, names {"", "Equator", "Tune"}
// with units {"Waves Tune Real-Time"} give "Tune".
std::string pickKeyPlugin(const std::vector<std::string>& configuredNames,
                          const std::vector<std::string>& installedUnits) {
  for (const std::string& name : configuredNames) {
    if (name.empty()) continue;
    auto unit = std::find_if(installedUnits.begin(), installedUnits.end(), [&](const std::string& u) {
      return platform::text::containsIgnoringCaseAndDiacritics(u, name);
    });
    if (unit == installedUnits.end()) continue;
    if (unit->find("Tune") != std::string::npos) return name;
  }
  return CommandLine::kTunePlugin;
}

}  // namespace vorlane::app
