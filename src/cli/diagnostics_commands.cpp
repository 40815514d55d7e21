/*
 * Maps command-line switches to commands and runs the one asked for. Commands that only print are
 * wrapped to give status 0, and the self-tests return their own status. runDiagnostic looks the
 * switch up in the given table; when no row matches, it prints a notice on err and gives status 2.
 * The default table is built on the first call and shared by later ones.
 */
#include "cli/diagnostics_commands.h"

#include <ostream>

#include "cli/bench_probe.h"
#include "cli/key_tools.h"
#include "cli/listings.h"
#include "cli/params_tool.h"
#include "cli/self_tests.h"

namespace vorlane::Diagnostics {

using Switch = app::CommandLine::Command;

namespace {

// A command that only prints: the process then ends with status 0.
template <typename F>
Command printing(F f) {
  // f is copied into the closure, so the lambda given to printing need not outlive this call.
  return [f](const Environment& env, const app::CommandLine& line) {
    f(env, line);
    return 0;
  };
}

}  // namespace

const CommandTable& commandTable() {
  static const CommandTable table{
      {Switch::list, printing([](auto& env, auto&) { listDevices(env); })},
      {Switch::plugins, printing([](auto& env, auto&) { listPlugins(env); })},
      {Switch::midi, printing([](auto& env, auto&) { listMidiSources(env); })},
      {Switch::chains, printing([](auto& env, auto&) { listChains(env); })},
      {Switch::presets, printing([](auto& env, auto&) { listPresets(env); })},
      {Switch::bench, printing([](auto& env, auto&) { bench(env); })},
      {Switch::probe, printing([](auto& env, auto& line) { probe(env, line.probeSeconds); })},
      {Switch::key, printing([](auto& env, auto& line) { tryKey(env, line.key.value_or(""), line.pluginName.value_or("")); })},
      {Switch::keySweep, printing([](auto& env, auto& line) { keySweep(env, line.pluginName.value_or("")); })},
      {Switch::params, printing([](auto& env, auto& line) { showParams(env, line.pluginName.value_or("")); })},
      {Switch::testPresets, [](auto& env, auto&) { return testPresets(env); }},
      {Switch::testPassthrough, [](auto& env, auto&) { return testPassthrough(env); }},
      {Switch::testCorrection, [](auto& env, auto& line) { return testCorrection(env, line.pluginName.value_or("")); }},
      {Switch::testEffect, [](auto& env, auto& line) { return testEffect(env, line.pluginName.value_or("")); }},
  };
  return table;
}

int runDiagnostic(const app::CommandLine& line, const Environment& env, std::ostream& err,
                  const CommandTable& table) {
  const auto row = table.find(line.command);
  if (row == table.end()) {
    // Status 2 keeps an unavailable command apart from the 0 of the printing commands.
    err << app::CommandLine::switchName(line.command) << ": not available in this build" << std::endl;
    return 2;
  }
  return row->second(env, line);
}

int runDiagnostic(const app::CommandLine& line, std::ostream& out, std::ostream& err) {
  // A fresh standard environment is built for each call, printing to out.
  return runDiagnostic(line, Environment::standard(out), err);
}

}  // namespace vorlane::Diagnostics
