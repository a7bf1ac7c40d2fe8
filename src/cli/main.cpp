// torvex-cli: the headless front door to the programming tool's core.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>

#include "cli/commands.h"
#include "cli/help.h"
#include "version.h"

namespace torvex::cli {
namespace {
std::atomic<Verbosity> g_level{Verbosity::Normal};
}  // namespace

Verbosity OutputLevel() { return g_level.load(); }
void SetOutputLevel(Verbosity level) { g_level = level; }

}  // namespace torvex::cli

int main(int argc, char** argv) {
  using namespace torvex::cli;
  if (argc < 2) {
    PrintOverview(stderr);
    return kExitUsage;
  }
  const std::string_view name = argv[1];
  if (name == "--version" || name == "-V") {
    std::printf("torvex-cli %s\n", torvex::Version());
    return kExitOk;
  }
  if (name == "--help" || name == "-h") {
    PrintOverview(stdout);
    return kExitOk;
  }
  const CommandHelp* command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "torvex-cli: unknown command '%s' (torvex-cli help lists them)\n", argv[1]);
    return kExitUsage;
  }
  Args args(argv + 2, argv + argc);
  if (command->name != "help" &&
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
    PrintCommandHelp(*command, stdout);
    return kExitOk;
  }
  if (command->name != "sim" && command->name != "help") {
    bool quiet = false;
    bool verbose = false;
    std::erase_if(args, [&](const std::string& a) {
      if (a == "-q" || a == "--quiet") return quiet = true;
      if (a == "-v" || a == "--verbose") return verbose = true;
      return false;
    });
    if (quiet && verbose) {
      std::fprintf(stderr, "torvex-cli: -q and -v exclude each other\n");
      return kExitUsage;
    }
    SetOutputLevel(quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal);
  }
  return command->run(args);
}
