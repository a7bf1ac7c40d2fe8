// The help texts of every command, kept as data: `help COMMAND`, `COMMAND --help`, the
// completion scripts and the man page are all made from them, so they cannot drift apart.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "cli/commands.h"

namespace torvex::cli {

struct OptionHelp {
  std::string_view name;   // "--chip"; short forms follow a comma: "-q, --quiet"
  std::string_view value;  // "MODEL", or empty for a flag
  std::string_view text;
  std::string_view choices = {};  // words a completion offers for the value ("bash zsh")
};

struct OptionGroup {
  std::string_view title;
  std::span<const OptionHelp> options;
};

struct CommandHelp {
  std::string_view name;
  int (*run)(const Args&);
  std::string_view synopsis;  // after "torvex-cli NAME "
  std::string_view summary;   // one line
  std::string_view details;   // a paragraph, may be empty
  std::span<const OptionGroup> groups;
  std::string_view example;   // one or more command lines, '\n'-separated
  bool takesFiles = false;    // completion offers file names for the words
};

std::span<const CommandHelp> Commands();
const CommandHelp* FindCommand(std::string_view name);

// One exit-code table for every command.
struct ExitCodeHelp {
  int code;
  std::string_view meaning;
};
std::span<const ExitCodeHelp> ExitCodes();

void PrintOverview(std::FILE* to);
void PrintCommandHelp(const CommandHelp& command, std::FILE* to);
// "bash" or "zsh"; false for any other shell.
bool PrintCompletion(std::string_view shell, std::FILE* to);
void PrintManPage(std::FILE* to);

// `help [COMMAND]`, `help --man`.
int HelpCommand(const Args& args);
// `completion bash|zsh`.
int CompletionCommand(const Args& args);

}  // namespace torvex::cli
