// Programming jobs from the command line: `job` prepares one with no programmer, `program`
// runs it on a programmer (or a simulator) and waits for the programmer's verdict.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "chips/catalog.h"
#include "cli/chip_names.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/interrupt.h"
#include "cli/run_records.h"
#include "cli/run_report.h"
#include "cli/session.h"
#include "image/digest.h"
#include "image/file_check.h"
#include "image/text.h"
#include "jobs/pages.h"
#include "jobs/prepare.h"
#include "jobs/program_job.h"
#include "jobs/settings.h"
#include "station/station.h"

namespace torvex::cli {
namespace {

// A private copy of the settings file, so a run reads it as the window would (the window
// writes DEVICE and the fields back as it goes) without changing the user's file unless asked.
class SettingsCopy {
 public:
  SettingsCopy() = default;
  SettingsCopy(const SettingsCopy&) = delete;
  SettingsCopy& operator=(const SettingsCopy&) = delete;
  ~SettingsCopy() {
    if (!m_path.empty()) std::filesystem::remove(m_path, m_ignored);
  }
  // The copy's path; empty with `error` set when it cannot be made.
  std::string Make(const std::string& original, std::string& error) {
    std::string pattern = (std::filesystem::temp_directory_path(m_ignored) / "torvex-settings-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      error = "cannot make a working copy of " + original;
      return {};
    }
    ::close(fd);
    m_path = pattern;
    std::error_code ec;
    std::filesystem::copy_file(original, m_path, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      error = "cannot read the settings file " + original + ": " + ec.message();
      return {};
    }
    return m_path;
  }

 private:
  std::string m_path;
  std::error_code m_ignored;
};

struct JobOptions {
  std::string chip = "K2B4";
  const chips::ChipModel* model = nullptr;
  std::string file;
  std::string settings;  // TORVEX.ini to start from, as the window would
  bool saveSettings = false;
  SettingsCopy settingsCopy;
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

// A whole decimal number in [lo, hi]; the error says whether it was no number or out of range.
bool ParseNumber(const std::string& option, const std::string& text, int lo, int hi, int& out, std::string& error) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])) != 0) {
    error = option + ": '" + text + "' is not a number";
    return false;
  }
  if (errno == ERANGE || v < lo || v > hi) {
    error = option + ": " + text + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

bool ParseIndex(const std::string& text, int lo, int hi, int& out) {
  std::string ignored;
  return ParseNumber({}, text, lo, hi, out, ignored);
}

// At most `digits` hex digits, after an optional 0x.
bool IsHex(std::string_view text, std::size_t digits) {
  if (text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x') text.remove_prefix(2);
  return !text.empty() && text.size() <= digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Volts as the window's edit takes them: digits with at most one decimal point.
bool IsVolts(std::string_view text) {
  const std::size_t dot = text.find('.');
  const auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dot == std::string_view::npos) return !text.empty() && digits(text);
  return text.size() > 1 && digits(text.substr(0, dot)) && digits(text.substr(dot + 1));
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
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

// Values typed on the command line that the window's fields would not take. What comes from a
// settings file is the window's own and is left to the job, as the window leaves it.
bool CheckTypedInputs(JobOptions& o, bool voltageTyped, bool autoVoltage, bool ckoeTyped, std::string& error) {
  jobs::JobInputs& in = o.pages.inputs;
  if (autoVoltage && !jobs::TakesAutoVoltage(o.pages.flags)) {
    error = "AUTO voltage: " + std::string(o.model->model) +
            " jobs take a measured voltage only (AUTO is for the long layouts of K2E8, F2N31, L5Q80, N3W14, N3W27 "
            "and K2F5)";
    return false;
  }
  if (voltageTyped && !autoVoltage && (!IsVolts(in.voltage) || !jobs::VoltageAccepted(in.voltage))) {
    error = "--voltage: '" + in.voltage +
            "' is not a voltage the window accepts (the measured 4.5 V supply, 3.002 to 5.502, or AUTO)";
    return false;
  }
  if (ckoeTyped) {
    const std::vector<std::string>& pins = o.pages.ckoeItems;
    const auto pin = std::find_if(pins.begin(), pins.end(), [&](const std::string& p) { return EqualNoCase(p, in.ckoe); });
    if (pin == pins.end()) {
      std::string list;
      for (const std::string& p : pins) list += (list.empty() ? "" : " ") + p;
      error = "--ckoe: '" + in.ckoe + "' is not a pin of " + std::string(o.model->model) +
              (list.empty() ? " (it has no clock output choice)" : " (" + list + ")");
      return false;
    }
    in.ckoe = *pin;
    o.pages.ckoeIndex = static_cast<int>(pin - pins.begin());
  }
  return true;
}

// Job options and inputs, after the link options were taken out. The inputs start as the
// window's pages after start-up (from --settings, or a first run without one) and the choice
// of the chip; options given on the command line then change them as typing into the pages
// would.
bool ParseJob(const Args& args, JobOptions& o, std::string& error) {
  o.chip = Prescan(args, "--chip", o.chip);
  o.settings = Prescan(args, "--settings", o.settings);
  o.saveSettings = std::find(args.begin(), args.end(), "--save-settings") != args.end();
  o.model = FindChip(o.chip, error);
  if (o.model == nullptr) return false;
  if (o.saveSettings && o.settings.empty()) {
    error = "--save-settings needs --settings INI";
    return false;
  }
  if (!o.settings.empty()) {
    // A mistyped path would otherwise start a first run and leave a new file behind.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(o.settings, ec)) {
      error = "--settings: " + o.settings + (std::filesystem::exists(o.settings, ec) ? " is not a file" : " does not exist");
      return false;
    }
    const std::string path = o.saveSettings ? o.settings : o.settingsCopy.Make(o.settings, error);
    if (path.empty()) return false;
    o.settingsFile = std::make_unique<jobs::SettingsFile>(path, [](std::string_view line) {
      std::fprintf(stderr, "torvex-cli: %.*s\n", static_cast<int>(line.size()), line.data());
    });
  }
  const std::string firmwareDefault = (jobs::ExecutableDirectory() / "diduz.hex").string();
  o.pages = jobs::PagesAfterStartUp(o.settingsFile.get(), firmwareDefault, o.selectionLog);
  jobs::SelectChip(o.pages, *o.model, o.settingsFile.get(), o.selectionLog);

  jobs::JobInputs& in = o.pages.inputs;
  bool autoVoltage = false;
  bool voltageTyped = false;
  bool ckoeTyped = false;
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
    else if (a == "--save-settings") continue;
    else if (a == "--settings" || a == "--chip") ++i;
    else if (a == "--dump") { if (!value(o.dump)) return false; }
    else if (a == "--uid-batch" || a == "--uid-increment" || a == "--user-data-address") {
      if (!value(v)) return false;
      if (!IsHex(v, 8)) {
        error = a + ": '" + v + "' is not a hex number of at most 8 digits";
        return false;
      }
      (a == "--uid-batch" ? in.uidBatch : a == "--uid-increment" ? in.uidIncrement : in.userDataStart) = v;
    }
    else if (a == "--voltage") {
      if (!value(v)) return false;
      if (EqualNoCase(v, "AUTO")) {
        autoVoltage = true;
      } else {
        in.voltage = v;
        voltageTyped = true;
      }
    }
    else if (a == "--ckoe") { if (!value(in.ckoe)) return false; ckoeTyped = true; }
    else if (a == "--eeprom") { if (!value(in.eepromPath)) return false; in.eepromJob = true; }
    else if (a == "--user-data") { if (!value(in.userDataPath)) return false; in.userDataJob = true; }
    else if (a == "--freq" || a == "--clock" || a == "--firmware-select" || a == "--target" || a == "--count") {
      if (!value(v)) return false;
      // The ranges are the entries of the window's combos.
      const int hi = a == "--freq" ? 8 : a == "--clock" ? 3 : a == "--firmware-select" ? 2 : a == "--target" ? 6 : 100000;
      int n = 0;
      if (!ParseNumber(a, v, a == "--count" ? 1 : 0, hi, n, error)) return false;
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
  if (in.userDataJob && jobs::UidValue(in.userDataStart) > 0xFFFF) {
    error = "--user-data-address: '" + in.userDataStart + "' is past the factory-information space (0000 to FFFF)";
    return false;
  }
  if (!CheckTypedInputs(o, voltageTyped, autoVoltage, ckoeTyped, error)) return false;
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
    if (const std::optional<std::string> problem = image::UnusableFile(r.path, {true, jobs::kSmallDataLimit})) {
      error = std::string(r.option) + ": " + *problem;
      return false;
    }
  }
  // The firmware itself: a file that is not there is the same mistake for every command.
  if (const std::optional<std::string> problem = image::UnusableFile(o.file, {false})) {
    error = "firmware: " + *problem;
    return false;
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

jobs::SettingWriter WriterFor(const std::unique_ptr<jobs::SettingsFile>& settings) {
  if (!settings) return {};  // the private copy when --save-settings was not given
  return [&settings](std::string_view key, std::string_view value) { settings->WriteString("TORVEX", key, value); };
}

// A write to --settings that failed was said where it happened; it still fails the command:
// the file keeps its old contents, not what the user asked to save.
bool SettingsSaved(const JobOptions& o) {
  if (!o.saveSettings || !o.settingsFile || !o.settingsFile->AnyWriteFailed()) return true;
  std::fprintf(stderr, "torvex-cli: %s was not saved; it keeps what it held before\n", o.settings.c_str());
  return false;
}

constexpr const char* kJobUsage =
    "job --chip MODEL FILE [INPUTS] [--hw-version] [--dump OUT] [--json]   (torvex-cli help job)";
constexpr const char* kProgramUsage =
    "program --chip MODEL FILE [INPUTS] [LINK] [--offline | --target N] [--count N] [--json]   "
    "(torvex-cli help program)";

// Prepares the job as it will run, with nothing sent and nothing saved, so input the job would
// refuse is reported before the programmer is opened. A chip whose long layout (after the
// programmer's hardware-version answer) takes what the short one refuses passes.
bool Preflight(const JobOptions& o, jobs::PreparedJob& job) {
  auto ws = std::make_unique<image::ImageWorkspace>();
  auto jobImage = std::make_unique<jobs::JobImageBuffer>();
  job = jobs::PrepareJob(o.pages.flags, o.pages.inputs, false, *ws, *jobImage, {});
  if (!job.ok && jobs::TakesAutoVoltage(o.pages.flags)) {
    job = jobs::PrepareJob(o.pages.flags, o.pages.inputs, true, *ws, *jobImage, {});
  }
  return job.ok;
}

// Refuses a firmware file with damaged records unless --accept-damaged; true to go on.
bool DamagedFileAccepted(const JobOptions& o) {
  const jobs::JobInputs& in = o.pages.inputs;
  if (in.acceptDamagedFile) return true;
  const std::vector<image::DamagedRecord> damaged = jobs::DamagedRecords(o.pages.flags, in.firmwarePath);
  if (damaged.empty()) return true;
  // The records first (warnings), then the one line that says what happened.
  for (const image::DamagedRecord& d : damaged) std::fprintf(stderr, "torvex-cli: warning: %s\n", d.text.c_str());
  std::fprintf(stderr,
               "torvex-cli: %s has %zu damaged record(s) (wrong checksum, a character that is no hex digit, or a record "
               "type or address that puts no bytes where the file says); "
               "not programming it. Check the file, or give --accept-damaged to program it as read.\n",
               in.firmwarePath.c_str(), damaged.size());
  return false;
}

}  // namespace

int JobCommand(const Args& args) {
  JobOptions o;
  std::string error;
  if (!ParseJob(args, o, error)) return Usage(kJobUsage, error);
  const chips::ChipModel* model = o.model;
  auto ws = std::make_unique<image::ImageWorkspace>();
  auto jobImage = std::make_unique<jobs::JobImageBuffer>();
  const jobs::PreparedJob job = jobs::PrepareJob(o.pages.flags, o.pages.inputs, o.hwVersion, *ws, *jobImage,
                                                 o.saveSettings ? WriterFor(o.settingsFile) : jobs::SettingWriter{});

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
    if (OutputLevel() != Verbosity::Quiet || !job.ok) {
      for (const std::string& line : job.log) std::printf("%s\n", Trimmed(line).c_str());
    }
    if (job.ok) {
      std::printf("CKSUM: 0x%04x\n", job.shownChecksum);
      std::printf("thread %s\nlength %u\n", ThreadText(job.thread).c_str(), job.length);
    }
  }
  // Everything a job refuses is its input: the file, the decode, the fields.
  if (!job.ok) std::fprintf(stderr, "torvex-cli: job refused: %s\n", job.log.empty() ? "?" : Trimmed(job.log.back()).c_str());
  if (!job.ok) return kExitUsage;
  return SettingsSaved(o) ? kExitOk : kExitFailed;
}

namespace {

// One programmer of a run and everything that is its own.
struct Lane {
  Lane(bool json, std::FILE* lines, RunRecorder sharedRecorder)
      : report(json, "program", lines), recorder(std::move(sharedRecorder)) {}
  std::string device;  // --device as given; empty: the only programmer
  bool writesSettings = false;
  RunReport report;
  RunRecorder recorder;
  Session session;
};

// One programmer's part of a run: connect, then one chip after the other through the station
// until the count is reached, a link fails, the record store fails or Ctrl-C asks to stop.
int RunLane(const JobOptions& o, const LinkOptions& lo, const std::string& sha256, const InterruptWatch& interrupts,
            Lane& lane) {
  const jobs::JobInputs& in = o.pages.inputs;
  Session& session = lane.session;
  RunReport& report = lane.report;
  CliPort& port = session.Port();
  station::Options options;
  options.pacing = session.InProcess() ? jobs::TransferPacing::Unpaced() : jobs::TransferPacing{};
  // Only one programmer writes the settings back, as one window would.
  options.writeSetting = lane.writesSettings ? WriterFor(o.settingsFile) : jobs::SettingWriter{};
  if (lo.waitGiven) options.verdictTimeout = std::chrono::milliseconds(lo.waitMs);
  options.linkGone = [&session] { return session.DeviceGone(); };
  // Made before the connect, so the programmer's answers to it reach the station.
  station::Station station(session.P(), lane.recorder, std::move(options));
  station.SetListener(&report);
  report.SetClearProgress([&port] { port.ClearProgress(); });
  if (!session.Connect()) {
    if (o.json) report.Summary(false, kExitLink, false);
    return kExitLink;
  }
  link::Programmer& p = session.P();
  for (const std::string& line : o.selectionLog) p.Log().Message(line);
  link::LinkState& state = p.State();

  // Let the connect's own answers (version, detection) settle before the first job.
  session.WaitFor([] { return false; }, 100ms);
  report.Connected(session.DevicePath(), session.Serial(), session.Simulated(), station.FirmwareVersion(),
                   state.hwVersionSeen.load());
  const bool offline = o.offline || o.target >= 0;
  {
    // The job as it will be prepared for this programmer, for the run's first event.
    auto ws = std::make_unique<image::ImageWorkspace>();
    auto jobImage = std::make_unique<jobs::JobImageBuffer>();
    const jobs::PreparedJob job = jobs::PrepareJob(o.pages.flags, in, state.hwVersionSeen.load(), *ws, *jobImage, {});
    report.JobPrepared(o.model->model, in.firmwarePath, sha256, job.shownChecksum, job.length, ThreadText(job.thread),
                       offline ? "offline" : "program", o.count);
  }
  records::Attempt& base = station.RecordBase();
  base.programmerPath = session.DevicePath();
  base.programmerSerial = session.Serial();
  station::ChipRequest request{o.pages.flags, in, offline, o.target < 0 ? 0 : o.target};

  int exitCode = kExitOk;
  bool interrupted = false;
  for (int n = 0; n < o.count; ++n) {
    if (interrupts.StopRequested()) {
      interrupted = true;
      break;
    }
    const std::optional<station::ChipOutcome> outcome = station.RunChip(request);
    if (!outcome) {
      std::fprintf(stderr, "torvex-cli: chip %d was not started (the log says why); stopping\n", n + 1);
      exitCode = kExitFailed;
      break;
    }
    if (!outcome->recorded) {
      if (outcome->leftAlone) {
        std::fprintf(stderr, "torvex-cli: %s; stopping before chip %d\n", outcome->recordError.c_str(), n + 1);
      } else {
        std::fprintf(stderr, "torvex-cli: %s; chip %d was %s but is not recorded; stopping\n",
                     outcome->recordError.c_str(), n + 1, std::string(station::VerdictWord(outcome->verdict)).c_str());
      }
      exitCode = kExitRecords;
      break;
    }
    if (outcome->verdict == station::Verdict::JobRefused) {
      // Refused after connecting: the programmer's hardware answer, or a file that changed.
      std::fprintf(stderr, "torvex-cli: the job was refused%s\n",
                   outcome->refusal.empty() ? "" : (": " + outcome->refusal).c_str());
      exitCode = kExitFailed;
      break;
    }
    if (outcome->verdict == station::Verdict::NoAnswer || outcome->verdict == station::Verdict::LinkLost) {
      if (outcome->verdict == station::Verdict::NoAnswer) {
        std::fprintf(stderr, "torvex-cli: no verdict from the programmer in time\n");
      }
      exitCode = kExitLink;
      break;
    }
    if (outcome->verdict != station::Verdict::Ok) exitCode = kExitFailed;
  }
  if (interrupted) exitCode = kExitInterrupted;
  // Answers that trail the verdict (counters, faces) are shown before the link closes.
  session.WaitFor([] { return false; }, 50ms);
  port.StopOutput();
  report.Summary(interrupted, exitCode);
  // Ctrl-C twice may have ended the run with its own summary while this one was ending.
  return report.ExitCode();
}

}  // namespace

int ProgramCommand(const Args& args) {
  // A chip programmed as a model it is not is lost for good: no default here.
  if (std::find(args.begin(), args.end(), "--chip") == args.end()) {
    return Usage(kProgramUsage, "program needs --chip MODEL (a chip programmed as another model is lost)");
  }
  LinkOptions lo;
  Args rest;
  std::string error;
  std::string recordsWhere;
  bool noRecords = false;
  Args linkArgs;
  std::vector<std::string> devices;  // each --device; several run at once
  bool allDevices = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--device") {
      std::string spec;
      if (!TakeValue(args, i, spec, error)) return Usage(kProgramUsage, error);
      if (std::find(devices.begin(), devices.end(), spec) != devices.end()) {
        return Usage(kProgramUsage, "--device " + spec + " is given twice");
      }
      devices.push_back(spec);
    } else if (args[i] == "--all-devices") {
      allDevices = true;
    } else if (args[i] == "--no-records") {
      noRecords = true;
    } else if (args[i] == "--records") {
      if (!TakeValue(args, i, recordsWhere, error)) return Usage(kProgramUsage, error);
    } else {
      linkArgs.push_back(args[i]);
    }
  }
  if (noRecords && !recordsWhere.empty()) return Usage(kProgramUsage, "--records and --no-records exclude each other");
  if (allDevices && !devices.empty()) return Usage(kProgramUsage, "--all-devices and --device exclude each other");
  if (devices.size() == 1) {
    linkArgs.push_back("--device");
    linkArgs.push_back(devices[0]);
  }
  if ((allDevices || devices.size() > 1) && std::find(args.begin(), args.end(), "--sim") != args.end()) {
    return Usage(kProgramUsage, "--sim is one programmer; several are --device A --device B or --all-devices");
  }
  if (!ParseLinkOptions(linkArgs, lo, rest, error, true)) return Usage(kProgramUsage, error);
  JobOptions o;
  o.chip = lo.chip;
  if (!ParseJob(rest, o, error)) return Usage(kProgramUsage, error);
  const jobs::JobInputs& in = o.pages.inputs;
  // Pages sent without a target program nothing: such a run would count blank chips as done.
  if (jobs::TakesTarget(o.pages.flags) && o.target < 1) {
    return Usage(kProgramUsage, std::string(o.model->model) +
                                    " programs only with --target 1..6 (1 INIT, 2 BootLoader, 3 APP programmed now; "
                                    "4 INIT, 5 BootLoader, 6 APP stored for stand-alone programming)");
  }
  // A damaged file, or anything else the job would refuse, is refused before the programmer
  // is touched.
  if (!DamagedFileAccepted(o)) return kExitUsage;
  {
    jobs::PreparedJob dry;
    if (!Preflight(o, dry)) {
      // What the job said, on one line (the file's name is already in the message).
      std::string why;
      for (const std::string& line : dry.log) {
        if (line.starts_with("Open File:")) continue;
        why += (why.empty() ? "" : " ") + Trimmed(line);
      }
      std::fprintf(stderr, "torvex-cli: %s: the job is refused (%s); the programmer was not opened\n",
                   in.firmwarePath.c_str(), why.c_str());
      return kExitUsage;
    }
  }
  const std::optional<std::string> sha256 = image::FileSha256(in.firmwarePath);
  if (!sha256) {
    std::fprintf(stderr, "torvex-cli: cannot read %s\n", in.firmwarePath.c_str());
    return kExitUsage;
  }

  // No chip is programmed that cannot be recorded: the store is opened before the programmer.
  RunRecorder recorder;
  WarnOfPasswordInLocation(recordsWhere);
  if (!recorder.Open(recordsWhere, noRecords, error)) {
    std::fprintf(stderr, "torvex-cli: %s; nothing was programmed (--no-records runs without records)\n",
                 error.c_str());
    return kExitRecords;
  }

  if (allDevices) {
    // Every programmer listed now, by its path, so a list that changes meanwhile cannot shift them.
    for (const link::DeviceEntry& e : link::MakeDefaultLister()->List()) devices.push_back(e.path);
    if (devices.empty()) {
      std::fprintf(stderr, "torvex-cli: --all-devices: no programmer found\n");
      return kExitLink;
    }
  }
  if (devices.size() <= 1) devices.assign(1, lo.device);
  // Lines of our own go where the log goes, so they stay in order with it.
  std::FILE* lines = o.json ? stderr : stdout;
  const bool several = devices.size() > 1;
  std::vector<std::unique_ptr<Lane>> lanes;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    lanes.push_back(std::make_unique<Lane>(o.json, lines, i == 0 ? std::move(recorder) : lanes[0]->recorder.Sharing()));
    lanes.back()->device = devices[i];
    lanes.back()->writesSettings = i == 0;
  }
  // Lanes the second Ctrl-C closes; filled once each is open.
  std::mutex openMutex;
  std::vector<Lane*> open;
  // Made before the links' threads so only its own thread takes Ctrl-C. The summaries come
  // before the links close, and nothing the closing makes the run say comes after them.
  InterruptWatch interrupts([&] {
    std::lock_guard<std::mutex> lock(openMutex);
    std::vector<Tally> tallies;
    for (Lane* lane : open) {
      lane->session.Port().StopOutput();
      lane->report.Summary(true, kExitInterrupted);
      tallies.push_back(lane->report.Totals());
    }
    if (several) RunReport::TotalSummary(o.json, lines, tallies, true, kExitInterrupted);
    for (Lane* lane : open) lane->session.CloseNow();
    return kExitInterrupted;
  });
  const bool quiet = OutputLevel() == Verbosity::Quiet;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    Lane& lane = *lanes[i];
    CliPort& port = lane.session.Port();
    if (several) {
      lane.report.SetDevice(static_cast<int>(i));
      port.SetLinePrefix("[" + std::to_string(i) + "] ");
    }
    port.SetLogStream(quiet ? nullptr : lines);
    // One terminal line cannot show several bars.
    port.ShowProgressBar(!quiet && !several && ::isatty(STDERR_FILENO) != 0);
    port.SetProgressListener([&report = lane.report](int position) { report.Progress(position); });
    LinkOptions laneLink = lo;
    laneLink.device = lane.device;
    if (!lane.session.Open(laneLink, error)) {
      std::fprintf(stderr, "torvex-cli: %s\n", error.c_str());
      return kExitUsage;
    }
    std::lock_guard<std::mutex> lock(openMutex);
    open.push_back(&lane);
  }
  if (!several) {
    const int code = RunLane(o, lo, *sha256, interrupts, *lanes[0]);
    return SettingsSaved(o) || code != kExitOk ? code : kExitFailed;
  }

  // Several programmers at once: a failure on one never stops the others.
  std::vector<std::thread> threads;
  std::vector<int> codes(lanes.size(), kExitOk);
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    LinkOptions laneLink = lo;
    laneLink.device = lanes[i]->device;
    threads.emplace_back([&, i, laneLink] { codes[i] = RunLane(o, laneLink, *sha256, interrupts, *lanes[i]); });
  }
  for (std::thread& t : threads) t.join();
  std::vector<Tally> tallies;
  for (const auto& lane : lanes) tallies.push_back(lane->report.Totals());
  // The worst outcome speaks for the run: Ctrl-C, then records, link, failed chips.
  int exitCode = kExitOk;
  for (const int c : {kExitInterrupted, kExitRecords, kExitLink, kExitUsage, kExitFailed}) {
    if (std::find(codes.begin(), codes.end(), c) != codes.end()) {
      exitCode = c;
      break;
    }
  }
  RunReport::TotalSummary(o.json, lines, tallies, exitCode == kExitInterrupted, exitCode);
  return SettingsSaved(o) || exitCode != kExitOk ? exitCode : kExitFailed;
}

}  // namespace torvex::cli
