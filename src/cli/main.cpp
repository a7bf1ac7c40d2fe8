// torvex-cli: the headless front door to the programming tool's core.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/help.h"
#include "jobs/settings.h"
#include "lang/lang.h"
#include "version.h"

namespace torvex::cli {
namespace {
std::atomic<Verbosity> g_level{Verbosity::Normal};
}  // namespace

Verbosity OutputLevel() { return g_level.load(); }
void SetOutputLevel(Verbosity level) { g_level = level; }

namespace {

// Takes every --lang (before or after the command word) out of `args`; the last one counts.
// False, with `error` set, for a missing or unknown value.
bool TakeLanguage(Args& args, std::optional<lang::Language>& chosen, std::string& error) {
  Args rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string code;
    if (args[i] == "--lang") {
      if (i + 1 >= args.size()) {
        error = "--lang needs a value: zh or en";
        return false;
      }
      code = args[++i];
    } else if (args[i].starts_with("--lang=")) {
      code = args[i].substr(7);
    } else {
      rest.push_back(args[i]);
      continue;
    }
    chosen = lang::ParseLanguage(code);
    if (!chosen) {
      error = "--lang takes zh or en, not '" + code + "'";
      return false;
    }
  }
  args = std::move(rest);
  return true;
}

// Without --lang, the language the window would speak with the --settings file given; no file
// (or no choice in it) is Chinese, as a first run is.
lang::Language StoredLanguage(const Args& args) {
  const std::string settings = Prescan(args, "--settings", "");
  std::error_code ec;
  if (settings.empty() || !std::filesystem::is_regular_file(settings, ec)) return lang::Language::Chinese;
  const std::string code = jobs::SettingsFile(settings).ReadString(jobs::kSectionTorvex, lang::kLanguageKey);
  return lang::ParseLanguage(code).value_or(lang::Language::Chinese);
}

}  // namespace

}  // namespace torvex::cli

int main(int argc, char** argv) {
  using namespace torvex::cli;
  Args words(argv + 1, argv + argc);
  std::optional<torvex::lang::Language> language;
  std::string error;
  // Every text the command shows comes in one language, so it is chosen before anything runs.
  if (!TakeLanguage(words, language, error)) {
    std::fprintf(stderr, "torvex-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  torvex::lang::SetLanguage(language ? *language : StoredLanguage(words));
  if (words.empty()) {
    PrintOverview(stderr);
    return kExitUsage;
  }
  const std::string name = words[0];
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
    std::fprintf(stderr, "torvex-cli: unknown command '%s' (torvex-cli help lists them)\n", name.c_str());
    return kExitUsage;
  }
  Args args(words.begin() + 1, words.end());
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
