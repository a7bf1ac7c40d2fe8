// torvex-cli: the headless front door to the programming tool's core.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/commands.h"

namespace {

struct Command {
  std::string_view name;
  int (*run)(const torvex::cli::Args&);
  std::string_view usage;
};

constexpr Command kCommands[] = {
    {"chips", torvex::cli::ChipsCommand, "chips [--json]                      list the supported chip models"},
    {"decode", torvex::cli::DecodeCommand, "decode --chip MODEL FILE [--json]   decode a firmware file's fuses"},
    {"pack", torvex::cli::PackCommand, "pack IN.hex OUT.bin                 make an encrypted container"},
    {"unpack", torvex::cli::UnpackCommand, "unpack IN.bin OUT.hex               open an encrypted container"},
    {"job", torvex::cli::JobCommand, "job --chip MODEL FILE [INPUTS] [--hw-version] [--dump OUT] [--json]   prepare a job"},
    {"program", torvex::cli::ProgramCommand,
     "program --chip MODEL FILE [INPUTS] [LINK] [--offline | --target N] [--count N]   program chips"},
    {"devices", torvex::cli::DevicesCommand, "devices [--json]                    list the programmers, real and simulated"},
    {"connect", torvex::cli::ConnectCommand, "connect [LINK]                      connect, then show what the programmer says"},
    {"fw-update", torvex::cli::FwUpdateCommand, "fw-update FILE [LINK]               replace the programmer's firmware"},
    {"eeprom-read", torvex::cli::EepromReadCommand, "eeprom-read [LINK]                  print the chip's 256 EEPROM bytes"},
    {"statistics", torvex::cli::StatisticsCommand, "statistics [LINK]                   read the programmer's error statistics"},
    {"chip-test", torvex::cli::ChipTestCommand, "chip-test [LINK]                    run the chip test"},
    {"sim", torvex::cli::SimCommand, "sim [--speed F] [--scenario FILE] [--state FILE] [--keep-chip]   a simulated programmer"},
};

void Usage(std::FILE* to) {
  std::fprintf(to, "usage: torvex-cli COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(to, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
  std::fprintf(to,
               "\nLINK: [--chip MODEL] [--sim | --device PATH] [--scenario FILE] [--wait MS] [--trace FILE] [--keep-chip]\n"
               "INPUTS: --uid-batch HEX --uid-increment HEX --voltage V --freq INDEX --auto-voltage --clock INDEX\n"
               "        --ckoe PIN --force-calibration --recalibrate-clock --calibration slosc,eeprom,op\n"
               "        --firmware-select INDEX --erase full|sectors|none --eeprom FILE --user-data FILE\n"
               "        --user-data-address HEX --charger KEY=INDEX,... --settings TORVEX.ini\n"
               "exit codes: 0 success, 1 failure reported, 2 bad arguments or input, 3 no programmer, link error or "
               "time-out\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return torvex::cli::kExitUsage;
  }
  const std::string_view name = argv[1];
  if (name == "--version" || name == "-V") {
    std::printf("torvex-cli %s\n", TORVEX_VERSION);
    return torvex::cli::kExitOk;
  }
  if (name == "--help" || name == "-h" || name == "help") {
    Usage(stdout);
    return torvex::cli::kExitOk;
  }
  for (const Command& c : kCommands) {
    if (c.name == name) return c.run(torvex::cli::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "torvex-cli: unknown command '%s'\n", argv[1]);
  Usage(stderr);
  return torvex::cli::kExitUsage;
}
