// Commands that talk to a programmer: connect, fw-update, eeprom-read, statistics, chip-test,
// and sim (the simulated programmer as a process).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "chips/catalog.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "image/file_check.h"
#include "lang/lang.h"
#include "link/chip_test.h"
#include "sim/server.h"

namespace torvex::cli {
namespace {

using namespace std::chrono_literals;

void NoChip(link::Logger& log) { log.Message(std::string(lang::Tr(link::kNoChipText)) + "\n"); }

void PrintDetected(const link::DetectResult& d, link::Logger& log) {
  if (d[0] != 0 || d[1] != 0) return;
  if (d[2] == 0 && d[3] == 0) {
    NoChip(log);
    return;
  }
  const auto code = static_cast<std::uint16_t>(d[2] << 8 | d[3]);
  if (const chips::ChipModel* m = chips::FindByDetectedCode(code)) {
    std::printf("detected chip: %.*s (code 0x%04X)\n", static_cast<int>(m->model.size()), m->model.data(), code);
  } else {
    std::printf("detected chip code 0x%04X: auto-detection names no model for this code\n", code);
  }
}

}  // namespace

int ConnectCommand(const Args& args) {
  LinkOptions o;
  Args rest;
  Session session;
  if (const int code = Start("connect", args, o, rest, session, 0); code != 0) return code;
  if (!session.WaitFor([] { return false; }, std::chrono::milliseconds(o.waitMs))) return kExitLink;
  if (session.Port().Detected()) PrintDetected(session.P().State().Detect(), session.P().Log());
  return session.Port().Fails() > 0 ? kExitFailed : kExitOk;
}

int FwUpdateCommand(const Args& args) {
  LinkOptions o;
  Args rest;
  std::string error;
  if (!ParseLinkOptions(args, o, rest, error, false) || rest.size() != 1) {
    return Usage((std::string("fw-update FILE ") + kLinkUsage).c_str(), error);
  }
  // Checked before the programmer is asked into its update mode, which a bad file would leave
  // it in. An empty file would replace its firmware with nothing.
  if (const auto problem = image::UnusableFile(rest[0], link::kFirmwareFileLimits)) {
    std::fprintf(stderr, "torvex-cli: fw-update: %s; the programmer was not touched\n", problem->c_str());
    return kExitUsage;
  }
  Session session;
  if (!session.Open(o, error)) {
    std::fprintf(stderr, "torvex-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  if (!session.Connect()) return kExitLink;
  session.P().FwMode();
  if (!session.P().FwUpdate(rest[0])) return kExitUsage;
  link::Programmer& p = session.P();
  if (!session.WaitFor([&] { return !p.JobRunning(); }, std::chrono::hours(1))) {
    p.JoinJob();
    return kExitLink;
  }
  p.JoinJob();
  switch (p.LastJobOutcome()) {
    case link::JobOutcome::Ok: return kExitOk;
    case link::JobOutcome::Refused: return kExitFailed;
    default: return kExitLink;
  }
}

int EepromReadCommand(const Args& args) {
  LinkOptions o;
  o.waitMs = 3000;
  Args rest;
  Session session;
  if (const int code = Start("eeprom-read", args, o, rest, session, 0); code != 0) return code;
  link::Programmer& p = session.P();
  const int before = session.Port().Packets();
  p.EepromRead();
  // The dump ends with the programmer's 0xA8 packet; seven packets in all. Its last line is
  // looked for as the log shows it, in the language of the run.
  const std::string dumpEnd = Trimmed(lang::Tr("读取EEPROM数据结束\n"));
  const bool alive =
      session.WaitFor([&] { return session.Port().SawLine(dumpEnd); }, std::chrono::milliseconds(o.waitMs));
  if (!alive) return kExitLink;
  if (!session.Port().SawLine(dumpEnd)) {
    std::fprintf(stderr, "torvex-cli: no EEPROM dump within %d ms (%d packets came)\n", o.waitMs,
                 session.Port().Packets() - before);
    return kExitLink;
  }
  // Without the log the dump is not shown; the bytes are the command's result all the same.
  if (OutputLevel() == Verbosity::Quiet) {
    const link::EepromBytes bytes = p.State().Eeprom();
    for (std::size_t row = 0; row < bytes.size(); row += 16) {
      std::printf("%02zx:", row);
      for (std::size_t i = row; i < row + 16; ++i) std::printf(" %02x", bytes[i]);
      std::printf("\n");
    }
  }
  return kExitOk;
}

namespace {

// Sends a request whose answer is a result block, waits for the block and prints it; `print`
// returns false when the answer is a failed result.
template <typename Send, typename Got, typename Print>
int RequestResult(const char* command, const Args& args, int waitMs, Send send, Got got, Print print) {
  LinkOptions o;
  o.waitMs = waitMs;
  Args rest;
  Session session;
  if (const int code = Start(command, args, o, rest, session, 0); code != 0) return code;
  if (send(session.P()) != 0) return kExitLink;
  if (!session.WaitFor([&] { return got(session.Port()); }, std::chrono::milliseconds(o.waitMs))) return kExitLink;
  if (!got(session.Port())) {
    std::fprintf(stderr, "torvex-cli: %s: no answer within %d ms\n", command, o.waitMs);
    return kExitLink;
  }
  if (!print(session.P().State(), session.P().Log())) return kExitFailed;
  return session.Port().Fails() > 0 ? kExitFailed : kExitOk;
}

}  // namespace

int StatisticsCommand(const Args& args) {
  return RequestResult(
      "statistics", args, 3000, [](link::Programmer& p) { return p.ReadStatistics(); },
      [](const CliPort& port) { return port.GotStatistics(); },
      [](const link::LinkState& s, link::Logger&) {
        const link::ErrorStatistics counts = s.Statistics();
        for (std::size_t i = 0; i < counts.size(); ++i) std::printf("%s\n", link::StatisticsText(i, counts[i]).c_str());
        return true;
      });
}

// The values as the test page shows them; an empty socket fails the test.
int ChipTestCommand(const Args& args) {
  return RequestResult(
      "chip-test", args, 10000, [](link::Programmer& p) { return p.ChipTest(); },
      [](const CliPort& port) { return port.GotTestResult(); },
      [](const link::LinkState& s, link::Logger& log) {
        const link::ChipTestReading reading = link::ReadChipTest(s.Test());
        if (reading.chipCode == 0) {
          NoChip(log);
          return false;
        }
        // A code the tester does not name shows an empty field on the page; here the code says it.
        std::printf(lang::Tr("芯片型号: %s%s(0x%X)\n"), reading.chipName.c_str(), reading.chipName.empty() ? "" : " ",
                    reading.chipCode);
        for (const link::TestCheck check : link::kTestChecks) {
          std::printf("%s: %s%s\n", link::CheckCaption(check), link::CheckValueText(check, reading).c_str(),
                      check == link::TestCheck::Voltage ? " mV" : "");
        }
        return true;
      });
}

int SimCommand(const Args& args) { return sim::SimCommand(args); }

}  // namespace torvex::cli

