#include "app/process_entry.h"
#include "cli/diagnostics_commands.h"

// The entry sits below the diagnostics, so the program hands them to it here.
int main(int argc, char** argv) {
  vorlane::app::ProcessServices services = vorlane::app::ProcessServices::standard();
  services.runDiagnostic = [](const vorlane::app::CommandLine& line, std::ostream& out, std::ostream& err) {
    return vorlane::Diagnostics::runDiagnostic(line, out, err);
  };
  return vorlane::app::runProcess(argc, argv, services);
}
