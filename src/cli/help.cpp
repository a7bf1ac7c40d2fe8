/*
 * Keeps every help text as constexpr tables and builds all help output from them: the overview,
 * per-command help, bash and zsh completion scripts, and a roff man page. OptionHelp rows are
 * gathered into OptionGroup spans, and each CommandHelp entry points at its own list of groups and
 * at its handler. Every printer walks kCommands in table order, so the order of commands is the
 * same in all outputs. HelpCommand and CompletionCommand are the two commands built on these
 * printers; each picks stdout or stderr and returns kExitOk or kExitUsage.
 */
#include "cli/help.h"

#include <algorithm>
#include <string>

#include "chips/catalog.h"
#include "version.h"

namespace torvex::cli {
namespace {

// Shared through kOutputGroup by the job, program and link-using commands.
constexpr OptionHelp kOutput[] = {
    {"-q, --quiet", "", "only verdicts, results and errors; no programmer log"},
    {"-v, --verbose", "", "also every programmer library call, one readable line each (stderr)"},
};

// Taken by every command, before or after the command word.
constexpr OptionHelp kGlobal[] = {
    {"--lang", "LANG", "the language of the log and messages: zh or en (default: Language in the --settings file, "
                       "else zh)", "zh en"},
};

// --chip must stay first: decode and job take std::span(kLink).first(1), so whatever row is at
// index 0 is the only link option they list and complete.
constexpr OptionHelp kLink[] = {
    {"--chip", "MODEL", "the chip model (any letter case, or the stored name CHIPK2B4); program requires it, other commands "
              "take K2B4 without it"},
    {"--device", "DEV", "the programmer: an index from `devices`, a serial number, /dev/hidrawN or its full path"},
    {"--sim", "", "a simulated programmer inside this process"},
    {"--library", "PATH", "drive programmers through the maker's library (DLL, or .so) instead"},
    {"--scenario", "FILE", "faults for --sim to play (docs/sim-scenarios.md)"},
    {"--wait", "MS", "how long to wait for answers (program: for each verdict)"},
    {"--trace", "FILE", "write every library call and packet as one JSON object per line"},
    {"--keep-chip", "", "--sim: the same chip stays in the socket between jobs"},
};

// Only --erase carries a fourth field (choices), so it is the only input whose value completion
// offers fixed words.
constexpr OptionHelp kInputs[] = {
    {"--uid-batch", "HEX", "UID batch, at most 8 hex digits"},
    {"--uid-increment", "HEX", "UID increment, at most 8 hex digits"},
    {"--voltage", "V", "the programmer's measured 4.5 V supply, 3.002 to 5.502 volts, or AUTO"},
    {"--auto-voltage", "", "tick AUTO (long job layouts of the 14-bit loaders only)"},
    {"--freq", "INDEX", "oscillator frequency, 0-8: 8, 10, 11.0592, 12, 13.56, 16, 20, 22.1184, 24 MHz"},
    {"--clock", "INDEX", "programming clock, 0-3: 5, 15, 50, 100 kHz"},
    {"--ckoe", "PIN", "clock output pin, one of the chip's pins (PA0...)"},
    {"--firmware-select", "INDEX", "programmer firmware, 0-2: test, blank check, programming"},
    {"--force-calibration", "", "calibrate even a chip that was calibrated before"},
    {"--recalibrate-clock", "", "calibrate the fast clock again"},
    {"--calibration", "LIST", "which calibrations run: slosc,eeprom,op (empty: none)"},
    {"--erase", "MODE", "full, sectors or none", "full sectors none"},
    {"--eeprom", "FILE", "EEPROM data to program with the chip (at most 256 bytes)"},
    {"--user-data", "FILE", "factory information to program with the chip (at most 256 bytes)"},
    {"--user-data-address", "HEX", "where the factory information goes (default 1F00)"},
    {"--charger", "KEY=INDEX,...", "charger page: ic-name, ic-name-check, print, ocp, c-port-nmos, d-apple, "
                                   "ac-apple, qc-class, cable"},
    {"--settings", "INI", "start from this settings file as the window would (it must exist)"},
    {"--save-settings", "", "write the fields back to --settings, as the window does"},
    {"--accept-damaged", "", "program a firmware file with damaged records as read"},
};

// The single --json flag shared by chips, decode and devices.
constexpr OptionHelp kJson[] = {{"--json", "", "machine-readable output"}};

// Job-only flags; --json is repeated here with wording specific to job.
constexpr OptionHelp kJob[] = {
    {"--json", "", "the prepared job as one JSON object"},
    {"--hw-version", "", "prepare it as after a hardware-version answer (long layouts)"},
    {"--dump", "OUT", "write exactly the bytes the job would send"},
};

// --device also appears in kLink, so program's help lists it twice, once per group, each with its
// own text.
constexpr OptionHelp kProgram[] = {
    {"--count", "N", "program N chips one after the other (1-100000), then print a summary"},
    {"--device", "DEV", "given more than once: those programmers at once, each N chips, lines marked [index]"},
    {"--all-devices", "", "every programmer listed, at once"},
    {"--offline", "", "download the image for stand-alone programming instead"},
    {"--target", "N", "an offline-page target instead; S5V2 and S5V2_IN require one: 1 INIT, 2 BootLoader, 3 APP "
                     "programmed now, 4-6 the same stored for stand-alone programming"},
    {"--json", "", "one JSON event per line on stdout (docs/events.md); the log goes to stderr"},
    {"--records", "WHERE", "the record store: a SQLite file or postgresql://... (default "
                           "$XDG_DATA_HOME/torvex/records.sqlite)"},
    {"--no-records", "", "program without keeping records"},
};

// --chip and --records repeat names used elsewhere; bash completion keys values by spelling, so
// both tables must keep the same value word (MODEL, WHERE).
constexpr OptionHelp kRecords[] = {
    {"--since", "DATE", "only attempts from this date or time on: 2026-12-13, 2026-12-13T06:00, today, yesterday, 24h, 7d"},
    {"--chip", "MODEL", "only this chip model"},
    {"--verdict", "WHICH", "ok or failed", "ok failed"},
    {"--csv", "", "comma-separated values (lists only)"},
    {"--json", "", "JSON"},
    {"--plot", "FILE.png", "stats: draw the charts of the window's statistics view into FILE.png (needs torvex-plot "
                           "beside torvex-cli)"},
    {"--records", "WHERE", "the record store: a SQLite file or postgresql://... (default as for program)"},
};

// Options of the sim command; --scenario and --keep-chip match kLink in spelling and value.
constexpr OptionHelp kSim[] = {
    {"--speed", "F", "pace: 1 the real programmer's, 0 as fast as possible"},
    {"--scenario", "FILE", "faults to play (docs/sim-scenarios.md)"},
    {"--state", "FILE", "keep the programmer's state (counters, stored image) in FILE"},
    {"--keep-chip", "", "the same chip stays in the socket between jobs"},
    {"--name", "NAME", "the simulator's name and serial number"},
};

// help's only option besides the global ones.
constexpr OptionHelp kMan[] = {{"--man", "", "print the manual page (roff)"}};

// A titled group prints as "TITLE options:" in command help; an empty title prints just
// "options:".
constexpr OptionGroup kOutputGroup{"output", kOutput};
constexpr OptionGroup kGlobalGroup{"global", kGlobal};
// Untitled first group, so chips shows "options:" for --json and then "global options:".
constexpr OptionGroup kChipsGroups[] = {{"", kJson}, kGlobalGroup};
// decode gets a "link" group holding only --chip, the first kLink row.
constexpr OptionGroup kDecodeGroups[] = {{"", kJson}, {"link", std::span(kLink).first(1)}, kGlobalGroup};
// The empty first group is skipped by PrintCommandHelp, so pack, unpack and completion show only
// global options.
constexpr OptionGroup kNoGroups[] = {{"", {}}, kGlobalGroup};
// job lists --chip in an untitled group, which prints as a second plain "options:" block after
// "job options:".
constexpr OptionGroup kJobGroups[] = {
    {"job", kJob}, {"", std::span(kLink).first(1)}, {"input", kInputs}, kOutputGroup, kGlobalGroup};
constexpr OptionGroup kProgramGroups[] = {
    {"program", kProgram}, {"input", kInputs}, {"link", kLink}, kOutputGroup, kGlobalGroup};
constexpr OptionGroup kLinkGroups[] = {{"link", kLink}, kOutputGroup, kGlobalGroup};
constexpr OptionGroup kDevicesGroups[] = {{"", kJson}, kGlobalGroup};
constexpr OptionGroup kSimGroups[] = {{"", kSim}, kGlobalGroup};
constexpr OptionGroup kRecordsGroups[] = {{"", kRecords}, kGlobalGroup};
constexpr OptionGroup kHelpGroups[] = {{"", kMan}, kGlobalGroup};

// Handler stored for the sim entry; it passes its arguments straight to SimCommand.
int SimRun(const Args& args) { return SimCommand(args); }

// Fields in order: name, handler, synopsis, summary, details, option groups, example lines,
// takesFiles. The order of rows is the order of the overview, the completion command lists and the
// man page.
const CommandHelp kCommands[] = {
    {"chips", ChipsCommand, "[--json]", "list the supported chip models",
     "Program size, OTP or MTP, EEPROM, UID support and pin count per model; --json adds the internal columns.",
     kChipsGroups, "torvex-cli chips\ntorvex-cli chips --json", false},
    {"decode", DecodeCommand, "--chip MODEL FILE [--json]", "decode a firmware file's fuses",
     "Prints the reader's log lines, one 'ID TEXT' line per fuse-page field and 'result N' (the program size).",
     kDecodeGroups, "torvex-cli decode --chip Q4T23 firmware.hex", true},
    {"pack", PackCommand, "IN.hex OUT.bin", "make an encrypted container", "", kNoGroups,
     "torvex-cli pack firmware.hex firmware.bin", true},
    {"unpack", UnpackCommand, "IN.bin OUT.hex", "open an encrypted container (the HEX text back byte for byte)", "",
     kNoGroups, "torvex-cli unpack firmware.bin firmware.hex", true},
    {"job", JobCommand, "--chip MODEL FILE [INPUTS] [--hw-version] [--dump OUT] [--json]",
     "prepare a programming job without a programmer",
     "Prints the log lines, 'CKSUM: 0x....', the thread and the length. Inputs not given hold what the window "
     "shows after start-up with the chip selected. Nothing is written unless --save-settings is given.",
     kJobGroups, "torvex-cli job --chip K2B4 firmware.hex --uid-batch 1000 --dump job.bin", true},
    {"program", ProgramCommand, "--chip MODEL FILE [INPUTS] [LINK] [--offline | --target N] [--count N] [--json]",
     "program chips (or download for stand-alone programming)",
     "Every input is checked before the programmer is opened. A chip counts as OK only when the programmer "
     "confirmed it. Ctrl-C once stops after the chip in progress and prints the summary; twice ends at once.",
     kProgramGroups,
     "torvex-cli program --chip K2B4 firmware.hex --count 50\ntorvex-cli program --chip k2b4 --device 1 firmware.hex "
     "--json > run.jsonl",
     true},
    {"records", RecordsCommand,
     "[stats [--plot FILE.png]] [--since DATE] [--chip MODEL] [--verdict ok|failed] [--csv | --json]",
     "list what was programmed, or its statistics",
     "Every chip program attempts is a record: time, station, programmer, chip, firmware and its SHA-256, UIDs, "
     "calibration results, verdict and failing step (docs/records.md). 'stats' gives the yield per chip and "
     "firmware, failures by step and the spread of calibration trims and deviations.",
     kRecordsGroups, "torvex-cli records --since 2026-12-13 --verdict failed\ntorvex-cli records stats --chip K2B4\n"
     "torvex-cli records stats --since 2026-12-13 --plot today.png",
     false},
    {"connect", ConnectCommand, "[LINK]", "connect, then show what the programmer says for --wait ms (default 500)",
     "", kLinkGroups, "torvex-cli connect --device 0", false},
    {"devices", DevicesCommand, "[--json]", "list the programmers, real and simulated",
     "Index, serial number, node, firmware version (when it answers) and the library path of each; the index, "
     "serial, node or path is what --device takes.",
     kDevicesGroups, "torvex-cli devices", false},
    {"fw-update", FwUpdateCommand, "FILE [LINK]", "replace the programmer's firmware (1 byte to 64 KiB, checked first)",
     "", kLinkGroups, "torvex-cli fw-update programmer.bin --device 0", true},
    {"eeprom-read", EepromReadCommand, "[LINK]", "print the chip's 256 EEPROM bytes", "", kLinkGroups,
     "torvex-cli eeprom-read --chip Q4T23", false},
    {"statistics", StatisticsCommand, "[LINK]", "read the programmer's error statistics", "", kLinkGroups,
     "torvex-cli statistics", false},
    {"chip-test", ChipTestCommand, "[LINK]", "run the chip test", "", kLinkGroups, "torvex-cli chip-test", false},
    {"sim", SimRun, "[--speed F] [--scenario FILE] [--state FILE] [--keep-chip] [--name NAME]",
     "run a simulated programmer (the same as torvex-sim)",
     "Starting it is plugging a programmer in; Ctrl-C pulls it out.", kSimGroups, "torvex-cli sim --speed 0 --name A",
     true},
    {"completion", CompletionCommand, "bash|zsh", "print a shell completion script",
     "bash: source <(torvex-cli completion bash); zsh: put the output in a file _torvex-cli on $fpath.", kNoGroups,
     "torvex-cli completion bash > ~/.local/share/bash-completion/completions/torvex-cli", false},
    {"help", HelpCommand, "[COMMAND | --man]", "show the help of a command", "", kHelpGroups, "torvex-cli help program",
     false},
};

// Printed after the overview, after each command's help and in the man page's EXIT STATUS section.
constexpr ExitCodeHelp kExitCodes[] = {
    {kExitOk, "success: every chip confirmed by the programmer, or the command did what it says"},
    {kExitFailed, "a failure was reported: a chip failed or was refused, or the job was refused"},
    {kExitUsage, "bad arguments or input (checked before the programmer is opened)"},
    {kExitLink, "no programmer, link error or time-out"},
    {kExitRecords, "the record store could not be written: the run stopped before the next chip"},
    {kExitInterrupted, "stopped with Ctrl-C"},
};

// "-q, --quiet" -> {"-q", "--quiet"}
std::vector<std::string_view> Names(const OptionHelp& o) {
  // Splits on commas and drops leading spaces from each piece. For "-q, --quiet" the first piece
  // is "-q", the rest " --quiet" loses its space and gives "--quiet". A name with no comma yields
  // one element; an empty name yields none.
  std::vector<std::string_view> out;
  std::string_view rest = o.name;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view one = rest.substr(0, comma);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    out.push_back(one);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// E.g. --chip gives "--chip MODEL"; the flag -q gives "-q, --quiet" unchanged.
std::string Spelled(const OptionHelp& o) {
  std::string s(o.name);
  if (!o.value.empty()) s += " " + std::string(o.value);
  return s;
}

// Writes by length, because a string_view need not end in a NUL and cannot be passed to %s.
void PrintText(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

// Pads the spelling to 28 columns. A longer one such as "--charger KEY=INDEX,..." is not cut off;
// it only pushes the text to the right.
void PrintOption(const OptionHelp& o, std::FILE* to) {
  std::fprintf(to, "  %-28s ", Spelled(o).c_str());
  PrintText(to, o.text);
  std::fputc('\n', to);
}

}  // namespace

// The whole table, in its fixed order.
std::span<const CommandHelp> Commands() { return kCommands; }

// Linear scan with exact, case-sensitive comparison; nullptr when no command has that name.
const CommandHelp* FindCommand(std::string_view name) {
  for (const CommandHelp& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The same table PrintExitCodes walks.
std::span<const ExitCodeHelp> ExitCodes() { return kExitCodes; }

namespace {

// Codes are right-padded to 3 columns, so every meaning starts in the same column.
void PrintExitCodes(std::FILE* to) {
  std::fprintf(to, "exit codes (every command):\n");
  for (const ExitCodeHelp& e : kExitCodes) {
    std::fprintf(to, "  %-3d ", e.code);
    PrintText(to, e.meaning);
    std::fputc('\n', to);
  }
}

}  // namespace

// Lists each command with its summary, then only the global options. Per-command options appear in
// PrintCommandHelp alone.
void PrintOverview(std::FILE* to) {
  std::fprintf(to, "usage: torvex-cli [--lang LANG] COMMAND [ARGS]   (torvex-cli help COMMAND, or COMMAND --help)\n\n"
                   "commands:\n");
  for (const CommandHelp& c : kCommands) {
    // Names are padded to 13 columns; the longest current name, "eeprom-read", is 11, so summaries
    // line up.
    std::fprintf(to, "  %-13.*s", static_cast<int>(c.name.size()), c.name.data());
    PrintText(to, c.summary);
    std::fputc('\n', to);
  }
  std::fprintf(to, "\nglobal options:\n");
  for (const OptionHelp& o : kGlobal) PrintOption(o, to);
  std::fprintf(to, "\n");
  PrintExitCodes(to);
  std::fprintf(to, "\ntorvex-cli --version prints the version.\n");
}

// Prints usage, summary, optional details, each non-empty group, the example lines and the exit
// codes, in that order.
void PrintCommandHelp(const CommandHelp& c, std::FILE* to) {
  std::fprintf(to, "usage: torvex-cli %.*s %.*s\n\n", static_cast<int>(c.name.size()), c.name.data(),
               static_cast<int>(c.synopsis.size()), c.synopsis.data());
  PrintText(to, c.summary);
  std::fputc('\n', to);
  if (!c.details.empty()) {
    std::fputc('\n', to);
    PrintText(to, c.details);
    std::fputc('\n', to);
  }
  // Groups with no options are skipped entirely, heading included, which is what makes kNoGroups'
  // empty first entry invisible.
  for (const OptionGroup& g : c.groups) {
    if (g.options.empty()) continue;
    std::fprintf(to, "\n%.*s%s\n", static_cast<int>(g.title.size()), g.title.data(),
                 g.title.empty() ? "options:" : " options:");
    for (const OptionHelp& o : g.options) PrintOption(o, to);
  }
  std::fprintf(to, "\nexample:\n");
  std::string_view ex = c.example;
  while (!ex.empty()) {
    // min() turns npos into the remaining length, so a last line without '\n' still prints. For
    // "a\nb": nl=1, prints "a", drops 2; then nl=1 (npos clipped), prints "b", drops min(2,1)=1,
    // and the loop ends.
    const std::size_t nl = std::min(ex.find('\n'), ex.size());
    std::fprintf(to, "  %.*s\n", static_cast<int>(nl), ex.data());
    ex.remove_prefix(std::min(nl + 1, ex.size()));
  }
  std::fputc('\n', to);
  PrintExitCodes(to);
}

namespace {

// Space-separated model names in catalogue order, used as the completion words for any MODEL
// value.
std::string ModelWords() {
  std::string words;
  for (const chips::ChipModel& m : chips::Catalog()) words += (words.empty() ? "" : " ") + std::string(m.model);
  return words;
}

// Completion words of an option's value: its choices, the chip models, or "" for anything.
std::string ValueWords(const OptionHelp& o) {
  // Explicit choices win over the MODEL rule; any other value gets no words.
  if (!o.choices.empty()) return std::string(o.choices);
  if (o.value == "MODEL") return ModelWords();
  return {};
}

// Only these exact value words get file-name completion; values such as "FILE.png", "PATH" or
// "WHERE" fall through to no completion.
bool TakesFile(const OptionHelp& o) {
  return o.value == "FILE" || o.value == "OUT" || o.value == "INI";
}

// Emits a bash function in three parts. First it finds the command word behind any leading --lang.
// Then a case on the previous word completes option values. Finally a case on the command sets the
// option list.
void PrintBash(std::FILE* to) {
  std::string commands;
  for (const CommandHelp& c : kCommands) commands += (commands.empty() ? "" : " ") + std::string(c.name);
  std::fprintf(to,
               "# bash completion for torvex-cli\n"
               "_torvex_cli() {\n"
               "  local cur prev cmd opts\n"
               "  cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
               "  prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
               "  local at=1\n"  // the command word, behind any --lang before it
               "  while [ \"$at\" -lt \"$COMP_CWORD\" ] && [[ \"${COMP_WORDS[at]}\" == --lang* ]]; do\n"
               "    [ \"${COMP_WORDS[at]}\" = --lang ] && at=$((at + 1))\n"
               "    at=$((at + 1))\n"
               "  done\n"
               "  if [ \"$COMP_CWORD\" -eq \"$at\" ] && [ \"$prev\" != --lang ]; then\n"
               "    COMPREPLY=($(compgen -W \"%s --lang --version --help\" -- \"$cur\"))\n"
               "    return\n"
               "  fi\n"
               "  cmd=\"${COMP_WORDS[at]}\"\n"
               "  case \"$prev\" in\n",
               commands.c_str());
  // Values: the same option spelling means the same value in every command.
  std::vector<std::string_view> done;
  // Each value-taking spelling gets one case arm, from its first occurrence across all commands;
  // later duplicates are skipped via `done`, since bash would only ever reach the first arm
  // anyway.
  for (const CommandHelp& c : kCommands) {
    for (const OptionGroup& g : c.groups) {
      for (const OptionHelp& o : g.options) {
        // Flags take no value, so they get no arm here.
        if (o.value.empty() || std::find(done.begin(), done.end(), o.name) != done.end()) continue;
        done.push_back(o.name);
        const std::string words = ValueWords(o);
        if (!words.empty()) {
          std::fprintf(to, "    %.*s) COMPREPLY=($(compgen -W \"%s\" -- \"$cur\")); return ;;\n",
                       static_cast<int>(o.name.size()), o.name.data(), words.c_str());
        } else if (TakesFile(o)) {
          std::fprintf(to, "    %.*s) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n",
                       static_cast<int>(o.name.size()), o.name.data());
        } else {
          // Free values such as --wait MS return with COMPREPLY empty, so nothing is offered in
          // place of the number.
          std::fprintf(to, "    %.*s) return ;;\n", static_cast<int>(o.name.size()), o.name.data());
        }
      }
    }
  }
  // Second case: per command, the words offered when the cursor is not on an option's value.
  std::fprintf(to, "  esac\n  case \"$cmd\" in\n");
  for (const CommandHelp& c : kCommands) {
    std::string opts = "--help";
    for (const OptionGroup& g : c.groups) {
      for (const OptionHelp& o : g.options) {
        // Names expands "-q, --quiet" so both spellings can be completed.
        for (const std::string_view n : Names(o)) opts += " " + std::string(n);
      }
    }
    // help takes a command name as its argument, so all command names are added as words.
    if (c.name == "help") {
      for (const CommandHelp& other : kCommands) opts += " " + std::string(other.name);
    }
    if (c.name == "completion") opts += " bash zsh";
    std::fprintf(to, "    %.*s) opts=\"%s\" ;;\n", static_cast<int>(c.name.size()), c.name.data(), opts.c_str());
  }
  // A word starting with '-' is completed from options only; otherwise file names are offered too.
  // -o filenames makes bash treat the matches as paths, adding a slash after a directory.
  std::fprintf(to,
               "  esac\n"
               "  if [[ \"$cur\" == -* ]]; then\n"
               "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
               "  else\n"
               "    COMPREPLY=($(compgen -W \"$opts\" -f -- \"$cur\"))\n"
               "  fi\n"
               "}\n"
               "complete -o filenames -F _torvex_cli torvex-cli\n");
}

// Text safe inside a zsh _arguments description: no quotes, brackets or colons.
std::string ZshText(std::string_view text) {
  // Single and back quotes are dropped because each spec is wrapped in single quotes. Brackets
  // become parentheses because [...] delimits an _arguments description, and colons become spaces
  // because colons separate spec fields. E.g. "[--json]" becomes "(--json)".
  std::string out;
  for (const char ch : text) {
    if (ch == '\'' || ch == '`') continue;
    if (ch == '[') out += '(';
    else if (ch == ']') out += ')';
    else if (ch == ':') out += ' ';
    else out += ch;
  }
  return out;
}

// Emits a zsh function. It shifts away a leading --lang or --lang=X, offering zh and en when the
// cursor is on --lang's value. It then describes commands at position 2, or shifts off the command
// word so _arguments sees only that command's words.
void PrintZsh(std::FILE* to) {
  std::fprintf(to, "#compdef torvex-cli\n# zsh completion for torvex-cli\n_torvex_cli() {\n  local -a commands\n"
                   "  commands=(\n");
  for (const CommandHelp& c : kCommands) {
    std::fprintf(to, "    '%.*s:%s'\n", static_cast<int>(c.name.size()), c.name.data(), ZshText(c.summary).c_str());
  }
  std::fprintf(to,
               "  )\n"
               "  # a leading --lang LANG is not the command word\n"
               "  while (( CURRENT > 2 )) && [[ $words[2] == --lang* ]]; do\n"
               "    if [[ $words[2] == --lang ]]; then\n"
               "      (( CURRENT == 3 )) && { _values language zh en; return }\n"
               "      shift words\n"
               "      (( CURRENT-- ))\n"
               "    fi\n"
               "    shift words\n"
               "    (( CURRENT-- ))\n"
               "  done\n"
               "  if (( CURRENT == 2 )); then\n"
               "    _describe command commands\n"
               "    return\n"
               "  fi\n"
               "  local cmd=$words[2]\n"
               "  shift words\n"
               "  (( CURRENT-- ))\n"
               "  case $cmd in\n");
  // One _arguments call per command; every spec line but the last ends in a backslash
  // continuation.
  for (const CommandHelp& c : kCommands) {
    std::fprintf(to, "    %.*s)\n      _arguments \\\n        '--help[show the help]' \\\n",
                 static_cast<int>(c.name.size()), c.name.data());
    for (const OptionGroup& g : c.groups) {
      for (const OptionHelp& o : g.options) {
        std::string action;
        // Action shape: ":VALUE:(words)" for choices or models, ":VALUE:_files" for file values,
        // ":VALUE: " for free values. For example, --erase gives ":MODE:(full sectors none)" and
        // --wait gives ":MS: ". Flags get no action.
        if (!o.value.empty()) {
          const std::string words = ValueWords(o);
          action = ":" + ZshText(o.value) + ":" + (!words.empty() ? "(" + words + ")" : TakesFile(o) ? "_files" : " ");
        }
        // Each spelling gets its own spec line with the same description and action.
        for (const std::string_view n : Names(o)) {
          std::fprintf(to, "        '%.*s[%s]%s' \\\n", static_cast<int>(n.size()), n.data(), ZshText(o.text).c_str(),
                       action.c_str());
        }
      }
    }
    // This final spec has no trailing backslash and closes the _arguments call: completion takes a
    // shell word, help takes a command name, and the rest take any number of files.
    if (c.name == "completion") {
      std::fprintf(to, "        '1:shell:(bash zsh)'\n      ;;\n");
    } else if (c.name == "help") {
      std::string names;
      for (const CommandHelp& other : kCommands) names += (names.empty() ? "" : " ") + std::string(other.name);
      std::fprintf(to, "        '1:command:(%s)'\n      ;;\n", names.c_str());
    } else {
      std::fprintf(to, "        '*:file:_files'\n      ;;\n");
    }
  }
  std::fprintf(to, "  esac\n}\n_torvex_cli \"$@\"\n");
}

// Roff text: a leading dot or quote would be read as a request, a backslash as an escape.
std::string Roff(std::string_view text) {
  // Backslashes become \e and hyphens become \-, so option names print as minus signs rather than
  // hyphens.
  std::string out;
  for (const char ch : text) {
    if (ch == '\\') out += "\\e";
    else if (ch == '-') out += "\\-";
    else out += ch;
  }
  // Only the first character is guarded, so multi-line text must be split and passed line by line,
  // as the example loop in PrintManPage does.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A .TP tagged paragraph: the bold option spelling as the tag, its text indented below.
void PrintManOption(const OptionHelp& o, std::FILE* to) {
  std::fprintf(to, ".TP\n.B %s\n%s\n", Roff(Spelled(o)).c_str(), Roff(o.text).c_str());
}

}  // namespace

// Exact, case-sensitive match; any other shell, "Bash" included, prints nothing and returns false.
bool PrintCompletion(std::string_view shell, std::FILE* to) {
  if (shell == "bash") {
    PrintBash(to);
    return true;
  }
  if (shell == "zsh") {
    PrintZsh(to);
    return true;
  }
  return false;
}

// Sections in order: NAME, SYNOPSIS, DESCRIPTION, OPTIONS (global only), COMMANDS, EXIT STATUS,
// SEE ALSO. The .TH date field is left empty and the footer carries Version().
void PrintManPage(std::FILE* to) {
  std::fprintf(to, ".TH TORVEX-CLI 1 \"\" \"torvex %s\" \"User Commands\"\n", Version());
  std::fprintf(to, ".SH NAME\ntorvex-cli \\- program 8-bit OTP/MTP microcontrollers from the command line\n");
  std::fprintf(to, ".SH SYNOPSIS\n.B torvex-cli\n[\\fB\\-\\-lang\\fR \\fILANG\\fR]\n.I COMMAND\n[\\fIARGS\\fR]\n");
  std::fprintf(to, ".SH DESCRIPTION\nThe headless front door of TORVEX: it decodes firmware files, prepares jobs and "
                   "drives USB programmers and simulated ones. Errors and warnings go to standard error, results to "
                   "standard output.\n");
  std::fprintf(to, ".SH OPTIONS\nTaken by every command, before or after the command word.\n");
  for (const OptionHelp& o : kGlobal) PrintManOption(o, to);
  std::fprintf(to, ".SH COMMANDS\n");
  for (const CommandHelp& c : kCommands) {
    std::fprintf(to, ".SS \"%.*s %s\"\n%s\n", static_cast<int>(c.name.size()), c.name.data(),
                 Roff(c.synopsis).c_str(), Roff(c.summary).c_str());
    if (!c.details.empty()) std::fprintf(to, ".PP\n%s\n", Roff(c.details).c_str());
    for (const OptionGroup& g : c.groups) {
      // Skips by title, so any group titled "global" is omitted here. Untitled groups print their
      // options with no subheading.
      if (g.title == kGlobalGroup.title) continue;  // once, under OPTIONS
      for (const OptionHelp& o : g.options) PrintManOption(o, to);
    }
    // .nf/.fi turn off filling, so each example line stays on its own output line.
    std::fprintf(to, ".PP\nExample:\n.nf\n");
    std::string_view ex = c.example;
    while (!ex.empty()) {
      const std::size_t nl = std::min(ex.find('\n'), ex.size());
      std::fprintf(to, "%s\n", Roff(ex.substr(0, nl)).c_str());
      ex.remove_prefix(std::min(nl + 1, ex.size()));
    }
    std::fprintf(to, ".fi\n");
  }
  std::fprintf(to, ".SH EXIT STATUS\n");
  for (const ExitCodeHelp& e : kExitCodes) std::fprintf(to, ".TP\n.B %d\n%s\n", e.code, Roff(e.meaning).c_str());
  std::fprintf(to, ".SH SEE ALSO\n.BR torvex (1),\n.BR torvex-sim (1)\n");
}

// Only one argument is accepted. With none, the overview goes to stdout; a second argument, an
// unknown name or anything else sends the overview to stderr and returns kExitUsage.
int HelpCommand(const Args& args) {
  if (args.empty()) {
    PrintOverview(stdout);
    return kExitOk;
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    // Dereferences without a check, which relies on kCommands holding a "help" entry.
    PrintCommandHelp(*FindCommand("help"), stdout);
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "--man") {
    PrintManPage(stdout);
    return kExitOk;
  }
  if (args.size() == 1) {
    if (const CommandHelp* c = FindCommand(args[0])) {
      PrintCommandHelp(*c, stdout);
      return kExitOk;
    }
    std::fprintf(stderr, "torvex-cli: help: no command '%s'\n", args[0].c_str());
  }
  PrintOverview(stderr);
  return kExitUsage;
}

// Requires exactly one argument naming bash or zsh; an extra word or another shell gives the hint
// and kExitUsage.
int CompletionCommand(const Args& args) {
  if (args.size() == 1 && PrintCompletion(args[0], stdout)) return kExitOk;
  std::fprintf(stderr, "torvex-cli: completion takes bash or zsh (torvex-cli help completion)\n");
  return kExitUsage;
}

}  // namespace torvex::cli
