// Programming jobs from the command line: `job` prepares one with no programmer, `program`
// runs it on a programmer (or a simulator) and waits for the programmer's verdict.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "chips/catalog.h"
#include "cli/chip_names.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/session.h"
#include "image/file_check.h"
#include "image/text.h"
#include "jobs/pages.h"
#include "jobs/program_job.h"
#include "jobs/settings.h"

namespace torvex::cli {
namespace {

struct JobOptions {
  std::string chip = "K2B4";
  const chips::ChipModel* model = nullptr;
  std::string file;
  std::string settings;  // TORVEX.ini to start from, as the window would
  std::unique_ptr<jobs::SettingsFile> settingsFile;
  jobs::PagesState pages;                // the window's pages: chip flags and job inputs
  std::vector<std::string> selectionLog; // what the window logged on start-up and selection
  std::string dump;
  bool json = false;
  bool hwVersion = false;
  bool offline = false;
  int target = -1;
  int count = 1;
};

bool ParseIndex(const std::string& text, int lo, int hi, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseCharger(const std::string& list, jobs::ChargerOptions& c, std::string& error) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    const std::size_t eq = item.find('=');
    int v = 0;
    if (eq == std::string::npos || !ParseIndex(item.substr(eq + 1), 0, 255, v)) {
      error = "--charger takes KEY=INDEX,... (bad item '" + item + "')";
      return false;
    }
    const std::string key = item.substr(0, eq);
    if (key == "ic-name") c.icName = v;
    else if (key == "ic-name-check") c.icNameCheck = v;
    else if (key == "print") c.printSwitch = v != 0;
    else if (key == "ocp") c.ocp = v;
    else if (key == "c-port-nmos") c.cPortNmos = v != 0;
    else if (key == "d-apple") c.dApple = v != 0;
    else if (key == "ac-apple") c.acApple = v != 0;
    else if (key == "qc-class") c.qcClass = v;
    else if (key == "cable") c.cableCompensation = v;
    else {
      error = "--charger: unknown key '" + key +
              "' (ic-name, ic-name-check, print, ocp, c-port-nmos, d-apple, ac-apple, qc-class, cable)";
      return false;
    }
    start = comma + 1;
  }
  return true;
}

// The value of an option given anywhere in the arguments (the last one wins), before the
// options are taken one by one.
std::string Prescan(const Args& args, std::string_view option, std::string fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) fallback = args[i + 1];
  }
  return fallback;
}

// Job options and inputs, after the link options were taken out. The inputs start as the
// window's pages after start-up (from --settings, or a first run without one) and the choice
// of the chip; options given on the command line then change them as typing into the pages
// would.
bool ParseJob(const Args& args, JobOptions& o, std::string& error) {
  o.chip = Prescan(args, "--chip", o.chip);
  o.settings = Prescan(args, "--settings", o.settings);
  o.model = FindChip(o.chip, error);
  if (o.model == nullptr) return false;
  if (!o.settings.empty()) {
    o.settingsFile = std::make_unique<jobs::SettingsFile>(o.settings, [](std::string_view line) {
      std::fprintf(stderr, "torvex-cli: %.*s\n", static_cast<int>(line.size()), line.data());
    });
  }
  const std::string firmwareDefault = (jobs::ExecutableDirectory() / "diduz.hex").string();
  o.pages = jobs::PagesAfterStartUp(o.settingsFile.get(), firmwareDefault, o.selectionLog);
  jobs::SelectChip(o.pages, *o.model, o.settingsFile.get(), o.selectionLog);

  jobs::JobInputs& in = o.pages.inputs;
  bool autoVoltage = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) { return TakeValue(args, i, out, error); };
    std::string v;
    if (a == "--json") o.json = true;
    else if (a == "--hw-version") o.hwVersion = true;
    else if (a == "--offline") o.offline = true;
    else if (a == "--auto-voltage") autoVoltage = true;
    else if (a == "--force-calibration") in.forceCalibration = true;
    else if (a == "--recalibrate-clock") in.recalibrateClock = true;
    else if (a == "--accept-damaged") in.acceptDamagedFile = true;
    else if (a == "--settings" || a == "--chip") ++i;
    else if (a == "--dump") { if (!value(o.dump)) return false; }
    else if (a == "--uid-batch") { if (!value(in.uidBatch)) return false; }
    else if (a == "--uid-increment") { if (!value(in.uidIncrement)) return false; }
    else if (a == "--voltage") { if (!value(in.voltage)) return false; }
    else if (a == "--ckoe") { if (!value(in.ckoe)) return false; }
    else if (a == "--eeprom") { if (!value(in.eepromPath)) return false; in.eepromJob = true; }
    else if (a == "--user-data") { if (!value(in.userDataPath)) return false; in.userDataJob = true; }
    else if (a == "--user-data-address") { if (!value(in.userDataStart)) return false; }
    else if (a == "--freq" || a == "--clock" || a == "--firmware-select" || a == "--target" || a == "--count") {
      if (!value(v)) return false;
      int n = 0;
      const bool ok = a == "--freq" ? ParseIndex(v, -1, 8, n)
                      : a == "--count" ? ParseIndex(v, 1, 100000, n)
                      : a == "--target" ? ParseIndex(v, 0, 6, n)
                                        : ParseIndex(v, -1, 255, n);
      if (!ok) {
        error = a + ": '" + v + "' is out of range";
        return false;
      }
      if (a == "--freq") in.freqIndex = n;
      else if (a == "--clock") in.clockIndex = n;
      else if (a == "--firmware-select") in.firmwareSelect = n;
      else if (a == "--target") o.target = n;
      else o.count = n;
    } else if (a == "--calibration") {
      if (!value(v)) return false;
      in.calibrateSlowOsc = in.calibrateEeprom = in.calibrateOp = false;
      std::size_t start = 0;
      while (start <= v.size()) {
        const std::size_t comma = std::min(v.find(',', start), v.size());
        const std::string item = v.substr(start, comma - start);
        if (item == "slosc") in.calibrateSlowOsc = true;
        else if (item == "eeprom") in.calibrateEeprom = true;
        else if (item == "op") in.calibrateOp = true;
        else if (!item.empty()) {
          error = "--calibration takes a list of slosc, eeprom, op";
          return false;
        }
        start = comma + 1;
      }
    } else if (a == "--erase") {
      if (!value(v)) return false;
      if (v != "full" && v != "sectors" && v != "none") {
        error = "--erase takes full, sectors or none";
        return false;
      }
      in.eraseFull = v == "full";
      in.eraseSectors = v == "sectors";
      in.eraseNone = v == "none";
    } else if (a == "--charger") {
      if (!value(v) || !ParseCharger(v, in.charger, error)) return false;
    } else if (!a.empty() && a[0] == '-') {
      error = "unknown option '" + a + "'";
      return false;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      error = "more than one firmware file given";
      return false;
    }
  }
  if (o.file.empty()) {
    error = "no firmware file given";
    return false;
  }
  if (o.offline && o.target >= 0) {
    error = "--offline and --target exclude each other";
    return false;
  }
  // Data the job would leave behind, or could not read, are bad input: better said now than
  // after a chip was programmed without them.
  const struct {
    const char* option;
    bool given;
    bool carried;
    const std::string& path;
    const char* what;
  } riding[] = {
      {"--eeprom", in.eepromJob, jobs::TakesEeprom(o.pages.flags), in.eepromPath, "EEPROM data"},
      {"--user-data", in.userDataJob, jobs::TakesUserData(o.pages.flags), in.userDataPath, "factory information"},
  };
  for (const auto& r : riding) {
    if (!r.given) continue;
    if (!r.carried) {
      error = std::string(r.option) + ": " + std::string(o.model->model) + " jobs carry no " + r.what;
      return false;
    }
    if (const std::optional<std::string> problem = image::UnusableFile(r.path)) {
      error = std::string(r.option) + ": " + *problem;
      return false;
    }
  }
  // Ticking AUTO keeps the typed voltage aside and shows "AUTO", whatever --voltage said.
  if (autoVoltage) jobs::SetAutoVoltage(o.pages, true);
  in.firmwarePath = o.file;
  return true;
}

std::string ThreadText(jobs::Thread t) {
  switch (t) {
    case jobs::Thread::SendImage: return "SendImageThread";
    case jobs::Thread::SendBlocks: return "SendBlocksThread";
    case jobs::Thread::SendPages: return "SendPagesThread";
  }
  return "?";
}

jobs::SettingWriter WriterFor(std::unique_ptr<jobs::SettingsFile>& settings) {
  if (!settings) return {};
  return [&settings](std::string_view key, std::string_view value) { settings->WriteString("TORVEX", key, value); };
}

constexpr const char* kJobUsage =
    "job --chip MODEL FILE [inputs] [--hw-version] [--accept-damaged] [--dump OUT] [--json] [--settings INI]";
constexpr const char* kProgramUsage =
    "program --chip MODEL FILE [inputs] [--sim | --device PATH] [--scenario FILE] [--offline | --target N] "
    "[--eeprom FILE] [--user-data FILE] [--accept-damaged] [--settings INI] [--count N] [--trace FILE]";

}  // namespace

int JobCommand(const Args& args) {
  JobOptions o;
  std::string error;
  if (!ParseJob(args, o, error)) return Usage(kJobUsage, error);
  const chips::ChipModel* model = o.model;
  auto ws = std::make_unique<image::ImageWorkspace>();
  auto jobImage = std::make_unique<jobs::JobImageBuffer>();
  const jobs::PreparedJob job =
      jobs::PrepareJob(o.pages.flags, o.pages.inputs, o.hwVersion, *ws, *jobImage, WriterFor(o.settingsFile));

  if (job.ok && !o.dump.empty()) {
    std::ofstream out(o.dump, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(job.image.data()), static_cast<std::streamsize>(job.image.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "torvex-cli: cannot write %s\n", o.dump.c_str());
      return kExitUsage;
    }
  }
  if (o.json) {
    std::string s = "{\"ok\": " + std::string(job.ok ? "true" : "false") + ", \"chip\": " + JsonString(model->model) +
                    ", \"thread\": " + JsonString(ThreadText(job.thread)) + ", \"length\": " +
                    std::to_string(job.length) + ", \"program_bytes\": " + std::to_string(job.programBytes) +
                    ", \"transfer_checksum\": " + std::to_string(job.transferChecksum) +
                    ", \"shown_checksum\": " + std::to_string(job.shownChecksum) +
                    ", \"decode_result\": " + std::to_string(job.decodeResult) +
                    ", \"freq_index\": " + std::to_string(job.freqIndex) +
                    ", \"warnings\": " + WarningsJson(job.damaged) + ", \"log\": [";
    for (std::size_t i = 0; i < job.log.size(); ++i) s += (i ? ", " : "") + JsonString(Trimmed(job.log[i]));
    s += "]}\n";
    std::fputs(s.c_str(), stdout);
  } else {
    for (const std::string& line : job.log) std::printf("%s\n", Trimmed(line).c_str());
    if (job.ok) {
      std::printf("CKSUM: 0x%04x\n", job.shownChecksum);
      std::printf("thread %s\nlength %u\n", ThreadText(job.thread).c_str(), job.length);
    }
  }
  return job.ok ? kExitOk : kExitFailed;
}

int ProgramCommand(const Args& args) {
  LinkOptions lo;
  Args rest;
  std::string error;
  if (!ParseLinkOptions(args, lo, rest, error, true)) return Usage(kProgramUsage, error);
  JobOptions o;
  o.chip = lo.chip;
  if (!ParseJob(rest, o, error)) return Usage(kProgramUsage, error);
  const chips::ChipFlags& flags = o.pages.flags;
  const jobs::JobInputs& in = o.pages.inputs;
  // A damaged file is refused before the programmer is touched; the job itself would refuse it
  // too, but only after connecting.
  if (!in.acceptDamagedFile) {
    const std::vector<image::DamagedRecord> damaged = jobs::DamagedRecords(flags, in.firmwarePath);
    if (!damaged.empty()) {
      for (const image::DamagedRecord& d : damaged) std::fprintf(stderr, "torvex-cli: %s\n", d.text.c_str());
      std::fprintf(stderr,
                   "torvex-cli: %s has %zu damaged record(s) (wrong checksum or a character that is no hex digit); "
                   "not programming it. Check the file, or give --accept-damaged to program it as read.\n",
                   in.firmwarePath.c_str(), damaged.size());
      return kExitUsage;
    }
  }

  Session session;
  if (!session.Open(lo, error)) {
    std::fprintf(stderr, "torvex-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  if (!session.Connect()) return kExitLink;
  link::Programmer& p = session.P();
  for (const std::string& line : o.selectionLog) p.Log().Message(line);
  link::LinkState& state = p.State();
  const jobs::TransferPacing pacing = session.InProcess() ? jobs::TransferPacing::Unpaced() : jobs::TransferPacing{};
  jobs::JobRunner runner(p, pacing, WriterFor(o.settingsFile));

  // Let the connect's own answers (version, detection) settle before the first job.
  session.WaitFor([] { return false; }, 100ms);
  const bool offline = o.offline || o.target >= 0;
  int failures = 0;
  for (int n = 0; n < o.count; ++n) {
    const int failsBefore = state.failVerdicts;
    // One attempt per press, counted before the job starts so a quick verdict already sees it.
    ++state.attemptCount;
    const jobs::PreparedJob job =
        offline ? runner.OfflineJob(flags, in, o.target < 0 ? 0 : o.target) : runner.ProgramJob(flags, in, 0);
    if (!job.ok) return kExitFailed;
    if (!session.WaitFor([&] { return !runner.Running(); }, 10min)) {
      runner.Join();
      return kExitLink;
    }
    runner.Join();
    switch (runner.LastOutcome()) {
      case jobs::TransferOutcome::Sent: break;
      case jobs::TransferOutcome::Stopped: ++failures; continue;
      case jobs::TransferOutcome::Failed:
      case jobs::TransferOutcome::TimedOut: return kExitLink;
    }

    jobs::TransferContext ctx;
    ctx.mode = job.mode;
    const std::chrono::milliseconds timeout =
        lo.waitGiven ? std::chrono::milliseconds(lo.waitMs) : jobs::VerdictTimeout(job, job.mode, pacing.verdict);
    jobs::VerdictWatch watch(job, ctx, state, p.Log(), timeout);
    if (watch.What() == jobs::Awaited::Nothing) {
      // Confirmed by its handshakes, or nothing programmed; a refusal would come within the wait.
      if (!session.WaitFor([] { return false; }, std::chrono::milliseconds(lo.waitMs))) return kExitLink;
      if (state.failVerdicts != failsBefore) ++failures;
      continue;
    }
    std::optional<jobs::Verdict> verdict;
    // The watch ends by itself; a programmer that went away is handled as a removal first.
    session.WaitFor([&] { return (verdict = watch.Check()).has_value(); }, timeout + 1min);
    if (!verdict) verdict = watch.Check();
    if (verdict == jobs::Verdict::Fail) ++failures;
    if (verdict == jobs::Verdict::NoAnswer) {
      std::fprintf(stderr, "torvex-cli: no verdict from the programmer within %lld ms\n",
                   static_cast<long long>(timeout.count()));
    }
    if (verdict != jobs::Verdict::Pass && verdict != jobs::Verdict::Fail) return kExitLink;
  }
  // Answers that trail the verdict (counters, faces) are shown before the link closes.
  session.WaitFor([] { return false; }, 50ms);
  return failures == 0 ? kExitOk : kExitFailed;
}

}  // namespace torvex::cli
