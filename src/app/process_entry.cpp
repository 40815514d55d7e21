/*
 * Connects the parsed command line to the services that carry it out. runProcess copies argv,
 * blanks the URL secrets in argv, and hands the copy to runCommandLine. runCommandLine sends the
 * agent case to runAgent and prints the help itself. For --key, --curves and --params it fills in
 * what needs the configuration or the plug-in catalogue, then passes every other command to
 * runDiagnostic. standard() supplies the configuration and catalogue lookups, and its diagnostics
 * and agent answer that they are unavailable.
 */
#include "app/process_entry.h"

#include <iostream>

#include "audio/plugins/plugin_host.h"

namespace vorlane::app {
namespace {

using Command = CommandLine::Command;

// Plug-in names of every chain, enabled or not, in order, skipping wires and empty names.
std::vector<std::string> allPluginNames(const Config& config) {
  std::vector<std::string> names;
  for (const Chain& c : config.chains)
    if (c.plugin && !c.plugin->empty()) names.push_back(*c.plugin);
  return names;
}

int notAvailable(const CommandLine& line, std::ostream&, std::ostream& err) {
  err << CommandLine::switchName(line.command) << ": not available in this build" << std::endl;
  // Exit status 2 marks a command this build lacks; a missing argument gives 1.
  return 2;
}

}  // namespace

ProcessServices ProcessServices::standard() {
  ProcessServices s;
  s.loadConfig = [] { return Config::loadWithFault(); };
  s.configFile = [] { return Config::fileLocation(); };
  s.installedUnitNames = [] {
    std::vector<std::string> names;
    for (const auto& component : PluginHost::availablePlugins()) names.push_back(component.name);
    return names;
  };
  s.runDiagnostic = notAvailable;
  s.runAgent = [](const std::vector<std::string>&) {
    std::cerr << "the agent is not available in this build" << std::endl;
    return 2;
  };
  return s;
}

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   const ProcessServices& services) {
  CommandLine line = CommandLine::parse(arguments);
  switch (line.command) {
    case Command::agent:
      // The agent receives the copied arguments, so its URLs still hold their secrets.
      return services.runAgent(arguments);
    case Command::help:
      out << helpText(services.configFile()) << std::endl;
      return 0;
    case Command::key: {
      // The plug-in is picked before the key is looked at.
      const Config config = services.loadConfig().config;
      line.pluginName = pickKeyPlugin(allPluginNames(config), services.installedUnitNames());
      if (!line.key) {
        out << "--key needs a key, e.g. --key Bb" << std::endl;
        return 1;
      }
      break;
    }
    case Command::curves:
      if (!line.curvesSource) {
        out << "--curves needs a file or \"Device:channel\"" << std::endl;
        return 1;
      }
      break;
    case Command::params:
      if (!line.pluginName) {
        // A --params without NAME takes the configuration's first plug-in name, or
        // kDefaultParamsPlugin when there is none.
        const std::vector<std::string> names = services.loadConfig().config.pluginNames();
        line.pluginName = names.empty() ? std::string(CommandLine::kDefaultParamsPlugin) : names.front();
      }
      break;
    default:
      break;
  }
  return services.runDiagnostic(line, out, err);
}

int runProcess(int argc, char** argv, const ProcessServices& services) {
  std::vector<std::string> arguments;
  // Starting at 1 leaves out the program's path.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // Only once the copy is made: what runs works with the URLs as given.
  for (int i = 1; i < argc; ++i) hideURLSecrets(argv[i]);
  return runCommandLine(arguments, std::cout, std::cerr, services);
}

}  // namespace vorlane::app
