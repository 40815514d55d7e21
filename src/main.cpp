#include "app/process_entry.h"
#include "cli/diagnostics_commands.h"
#include "ui/agent/desktop_agent.h"

// The entry sits below the diagnostics and the desktop agent, so the program hands
// them to it here. Diagnostics never load Qt; only the agent does.
int main(int argc, char** argv) {
  vorlane::app::ProcessServices services = vorlane::app::ProcessServices::standard();
  services.runDiagnostic = [](const vorlane::app::CommandLine& line, std::ostream& out, std::ostream& err) {
    return vorlane::Diagnostics::runDiagnostic(line, out, err);
  };
  // Qt reads its own switches from `argv`; the agent works with the arguments as given.
  services.runAgent = [argc, argv, loadConfig = services.loadConfig](const std::vector<std::string>& arguments) {
    return vorlane::ui::runDesktopAgent(argc, argv, arguments, loadConfig);
  };
  return vorlane::app::runProcess(argc, argv, services);
}
