// `records`: what was programmed, as a table, CSV or JSON; `records stats`: yield, failures by
// step and the calibration spread.
#ifndef _WIN32
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "chips/catalog.h"
#include "cli/chip_names.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "jobs/settings.h"
#include "lang/lang.h"
#include "records/stats.h"
#include "records/store.h"

namespace torvex::cli {
namespace {

constexpr const char* kRecordsUsage =
    "records [stats [--plot FILE.png]] [--since DATE] [--chip MODEL] [--verdict ok|failed] [--csv | --json] "
    "[--records PATH|URI]";

// Prints the message with a pointer to the records help and hands back `code`, so each check in
// RecordsCommand can end with `return Fail(...)`.
int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "torvex-cli: %s (torvex-cli help records)\n", message.c_str());
  return code;
}

// An absent value gives an empty string, which leaves its CSV cell blank. Hex is eight zero-padded
// digits (0x1A2B gives "00001a2b"). Decimal is used otherwise. Sixteen bytes hold either form of a
// 32-bit value.
std::string Optional(const std::optional<std::uint32_t>& v, bool hex) {
  if (!v) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, hex ? "%08x" : "%u", *v);
  return buf;
}

// Absent, NaN and infinite values all give an empty string. %.6g keeps six significant digits, so
// 3.14159265 becomes "3.14159" and 0.0000123 becomes "1.23e-05".
std::string Number(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", *v);
  return buf;
}

// JSON has no NaN or infinity, so whatever Number leaves empty is written as null.
std::string JsonNumber(const std::optional<double>& v) {
  const std::string n = Number(v);
  return n.empty() ? "null" : n;
}

// Unlike the CSV cells, JSON carries these values as plain decimal numbers.
std::string JsonOptional(const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : "null"; }

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string Csv(const std::string& text) {
  // Text without a comma, quote or line break passes unchanged. Otherwise the field is wrapped in
  // quotes and each inner quote is doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Joins each calibration with "; ". For example, kind osc, trim 5, measured 8.01, unit MHz and
// deviation 0.125 give "osc trim 0x05 8.01MHz (0.125%)". The deviation part appears only when a
// deviation is present, and " failed" is added when the calibration was not ok.
std::string CalibrationsText(const std::vector<records::Calibration>& list) {
  std::string out;
  for (const records::Calibration& c : list) {
    char trim[16];
    std::snprintf(trim, sizeof trim, "0x%02x", static_cast<unsigned>(c.trimCode));
    out += (out.empty() ? "" : "; ") + c.kind + " trim " + trim + " " + Number(c.measured) + c.unit +
           (c.deviation ? " (" + Number(c.deviation) + "%)" : "") + (c.ok ? "" : " failed");
  }
  return out;
}

// Chooses JSON first, then CSV, then the text table. RecordsCommand rejects --csv together with
// --json before this is reached.
void PrintList(const std::vector<records::Attempt>& list, bool csv, bool json) {
  if (json) {
    std::string out = "[";
    for (const records::Attempt& a : list) {
      // out.size() > 1 means an object already follows the opening bracket, so the ",\n "
      // separator goes only between objects.
      out += std::string(out.size() > 1 ? ",\n " : "\n ") + "{\"id\": " + std::to_string(a.id) +
             ", \"kind\": " + JsonString(a.kind) + ", \"started_at\": " + JsonString(a.startedAt) +
             ", \"station\": " + JsonString(a.station) + ", \"programmer\": {\"path\": " +
             JsonString(a.programmerPath) + ", \"serial\": " + JsonString(a.programmerSerial) +
             ", \"firmware\": " + JsonString(a.programmerFirmware) +
             ", \"hardware_answered\": " + (a.hardwareAnswered ? "true" : "false") + "}, \"chip\": " +
             JsonString(a.chip) + ", \"firmware_path\": " + JsonString(a.firmwarePath) +
             ", \"firmware_sha256\": " + JsonString(a.firmwareSha256) + ", \"checksum\": " +
             JsonString(a.shownChecksum) + ", \"uid_batch\": " + JsonOptional(a.uidBatch) +
             ", \"uid_increment\": " + JsonOptional(a.uidIncrement) + ", \"reported_uid\": " +
             JsonOptional(a.reportedUid) + ", \"reported_count\": " + JsonOptional(a.reportedCount) +
             ", \"verdict\": " + JsonString(a.verdict) + ", \"failing_status\": " +
             (a.failingStatus ? std::to_string(*a.failingStatus) : "null") + ", \"failing_text\": " +
             JsonString(a.failingText) + ", \"failing_gloss\": " + JsonString(a.failingGloss) +
             ", \"duration_ms\": " + std::to_string(a.durationMs) + ", \"tool_version\": " +
             JsonString(a.toolVersion) + ", \"calibrations\": [";
      for (std::size_t i = 0; i < a.calibrations.size(); ++i) {
        const records::Calibration& c = a.calibrations[i];
        out += std::string(i ? ", " : "") + "{\"kind\": " + JsonString(c.kind) + ", \"ok\": " + (c.ok ? "true" : "false") +
               ", \"trim_code\": " + std::to_string(c.trimCode) + ", \"measured\": " + JsonNumber(c.measured) +
               ", \"reference\": " + JsonNumber(c.reference) + ", \"deviation\": " + JsonNumber(c.deviation) +
               ", \"unit\": " + JsonString(c.unit) + "}";
      }
      out += "]}";
    }
    // An empty list closes straight after the bracket and prints "[]".
    out += list.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
    return;
  }
  if (csv) {
    // The header's column order must match the printf arguments below. hardware_answered and
    // failing_gloss appear only in the JSON form.
    std::printf("id,kind,started_at,station,programmer_path,programmer_serial,programmer_firmware,chip,firmware_path,"
                "firmware_sha256,checksum,uid_batch,uid_increment,reported_uid,reported_count,verdict,failing_status,"
                "failing_text,duration_ms,calibrations,tool_version\n");
    for (const records::Attempt& a : list) {
      std::printf("%lld,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%lld,%s,%s\n", static_cast<long long>(a.id),
                  Csv(a.kind).c_str(), Csv(a.startedAt).c_str(), Csv(a.station).c_str(), Csv(a.programmerPath).c_str(),
                  Csv(a.programmerSerial).c_str(), Csv(a.programmerFirmware).c_str(), Csv(a.chip).c_str(),
                  Csv(a.firmwarePath).c_str(), a.firmwareSha256.c_str(), a.shownChecksum.c_str(),
                  Optional(a.uidBatch, true).c_str(), Optional(a.uidIncrement, true).c_str(),
                  Optional(a.reportedUid, true).c_str(), Optional(a.reportedCount, false).c_str(), a.verdict.c_str(),
                  a.failingStatus ? std::to_string(*a.failingStatus).c_str() : "", Csv(a.failingText).c_str(),
                  static_cast<long long>(a.durationMs), Csv(CalibrationsText(a.calibrations)).c_str(),
                  Csv(a.toolVersion).c_str());
    }
    return;
  }
  // The last column is left unpadded, so long calibration or failure text runs on without shifting
  // the fixed-width columns before it.
  std::printf("%-6s %-25s %-8s %-9s %-11s %-7s %-8s %s\n", "ID", "TIME", "KIND", "CHIP", "VERDICT", "CHECKSUM", "MS",
              "STEP / CALIBRATION");
  for (const records::Attempt& a : list) {
    char step[32] = "";
    // With no failing status, step stays empty and a failed row shows only the gloss. Status 0x12
    // gives "0x12 " followed by the gloss.
    if (a.failingStatus) std::snprintf(step, sizeof step, "0x%02X ", static_cast<unsigned>(*a.failingStatus));
    // Rows with verdict "ok" show their calibration summary; every other verdict shows the failing
    // step.
    const std::string detail = a.verdict == "ok" ? CalibrationsText(a.calibrations) : step + a.failingGloss;
    std::printf("%-6lld %-25s %-8s %-9s %-11s %-8s %-8lld %s\n", static_cast<long long>(a.id), a.startedAt.c_str(),
                a.kind.c_str(), a.chip.c_str(), a.verdict.c_str(), a.shownChecksum.c_str(),
                static_cast<long long>(a.durationMs), detail.c_str());
  }
}

// The JSON object always has the three arrays yield, failures and calibrations, the same shape
// RecordsCommand prints when no store exists yet.
void PrintStats(const records::Stats& s, bool json) {
  if (json) {
    std::string out = "{\"yield\": [";
    for (std::size_t i = 0; i < s.yields.size(); ++i) {
      const records::YieldRow& y = s.yields[i];
      out += std::string(i ? ", " : "") + "{\"chip\": " + JsonString(y.chip) + ", \"firmware_sha256\": " +
             JsonString(y.firmwareSha256) + ", \"firmware_path\": " + JsonString(y.firmwarePath) +
             ", \"attempts\": " + std::to_string(y.attempts) + ", \"ok\": " + std::to_string(y.ok) +
             ", \"failed\": " + std::to_string(y.failed) + ", \"refused\": " + std::to_string(y.refused) +
             ", \"interrupted\": " + std::to_string(y.interrupted) + ", \"yield\": " + Number(y.yield) + "}";
    }
    out += "], \"failures\": [";
    for (std::size_t i = 0; i < s.failures.size(); ++i) {
      const records::StepRow& f = s.failures[i];
      // A negative status means no step was recorded. JSON writes it as null, and the text form
      // shows "-".
      out += std::string(i ? ", " : "") + "{\"chip\": " + JsonString(f.chip) + ", \"status\": " +
             (f.status >= 0 ? std::to_string(f.status) : "null") + ", \"gloss\": " + JsonString(f.gloss) +
             ", \"count\": " + std::to_string(f.count) + "}";
    }
    out += "], \"calibrations\": [";
    for (std::size_t i = 0; i < s.calibrations.size(); ++i) {
      const records::CalibrationRow& c = s.calibrations[i];
      // JSON keys must be strings, so trim codes become decimal keys. Codes 5 seen three times and
      // 7 seen once give {"5": 3, "7": 1}.
      std::string trims = "{";
      for (const auto& [code, n] : c.trimCodes) {
        trims += (trims.size() > 1 ? ", \"" : "\"") + std::to_string(code) + "\": " + std::to_string(n);
      }
      // The deviation figures sit in their own nested object. Its count is the number of
      // deviations gathered for that chip and kind.
      out += std::string(i ? ", " : "") + "{\"chip\": " + JsonString(c.chip) + ", \"kind\": " + JsonString(c.kind) +
             ", \"unit\": " + JsonString(c.unit) + ", \"count\": " + std::to_string(c.count) +
             ", \"failed\": " + std::to_string(c.failed) + ", \"trim_codes\": " + trims + "}" +
             ", \"deviation\": {\"count\": " + std::to_string(c.deviations.size()) + ", \"mean\": " +
             Number(c.deviationMean) + ", \"stddev\": " + Number(c.deviationStdDev) + ", \"min\": " +
             Number(c.deviationMin) + ", \"max\": " + Number(c.deviationMax) + "}}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
    return;
  }
  std::printf("yield per chip and firmware:\n");
  for (const records::YieldRow& y : s.yields) {
    // %.12s shows the first twelve characters of the firmware hash. The yield is printed as a
    // percentage with one decimal, such as "97.5% yield".
    std::printf("  %-9s %.12s  %d attempted, %d OK, %d NG, %d refused, %d interrupted: %.1f%% yield  (%s)\n",
                y.chip.c_str(), y.firmwareSha256.c_str(), y.attempts, y.ok, y.failed, y.refused, y.interrupted, y.yield,
                y.firmwarePath.c_str());
  }
  std::printf("failures by step:\n");
  for (const records::StepRow& f : s.failures) {
    char code[16] = "-";
    if (f.status >= 0) std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(f.status));
    std::printf("  %-9s %-5s %-36s %d\n", f.chip.c_str(), code, f.gloss.c_str(), f.count);
  }
  std::printf("calibration:\n");
  for (const records::CalibrationRow& c : s.calibrations) {
    std::printf("  %-9s %-9s %d reports (%d failed), trim codes", c.chip.c_str(), c.kind.c_str(), c.count, c.failed);
    for (const auto& [code, n] : c.trimCodes) std::printf(" 0x%02x:%d", code, n);
    // The spread is printed only when deviations were reported. Otherwise mean, spread and range
    // have nothing to describe.
    if (!c.deviations.empty()) {
      std::printf("; deviation %.4f%% +- %.4f%% (%.4f%% to %.4f%%)", c.deviationMean, c.deviationStdDev,
                  c.deviationMin, c.deviationMax);
    }
    std::printf("\n");
  }
}

// The charts come from torvex-plot, the window's own drawing of them: torvex-cli itself has no
// GUI toolkit. It is looked for beside this program.
int Plot(const std::string& output, const std::string& where, const records::Filter& filter) {
#ifdef _WIN32
  (void)output;
  (void)where;
  (void)filter;
  return Fail("records stats --plot: torvex-plot is not available on Windows", kExitFailed);
#else
  // Only the directory holding this executable is searched, not PATH.
  const std::filesystem::path plot = jobs::ExecutableDirectory() / "torvex-plot";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(plot, ec)) {
    std::fprintf(stderr, "torvex-cli: records stats --plot needs torvex-plot, which is not installed beside "
                         "torvex-cli (%s)\n", plot.string().c_str());
    return kExitFailed;
  }
  // The child gets the same store location, filters and current language. Its charts therefore
  // cover the same attempts and speak the same language as this run. --since passes the bound
  // already resolved by SinceBound, not the typed text.
  std::vector<std::string> words = {plot.string(), "--output", output, "--records", where, "--lang",
                                    std::string(lang::LanguageCode(lang::CurrentLanguage()))};
  if (!filter.since.empty()) words.insert(words.end(), {"--since", filter.since});
  if (!filter.chip.empty()) words.insert(words.end(), {"--chip", filter.chip});
  if (!filter.verdict.empty()) words.insert(words.end(), {"--verdict", filter.verdict});
  std::vector<char*> argv;
  // argv points into the strings held by words, which stay alive until the child has been spawned.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno, which is why strerror takes
  // `spawned`.
  const int spawned = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    std::fprintf(stderr, "torvex-cli: cannot run %s: %s\n", argv[0], std::strerror(spawned));
    return kExitFailed;
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it, so an EINTR does not lose the child's exit
  // status.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "torvex-cli: lost %s: %s\n", argv[0], std::strerror(errno));
      return kExitFailed;
    }
  }
  // Success requires a normal exit with status 0. Otherwise the exit status or the terminating
  // signal number is reported.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::fprintf(stderr, "torvex-cli: the charts are in %s\n", output.c_str());
    return kExitOk;
  }
  // torvex-plot said why on stderr.
  std::fprintf(stderr, "torvex-cli: torvex-plot failed (%s %d); no charts were written\n",
               WIFEXITED(status) ? "exit status" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
  return kExitFailed;
#endif
}

}  // namespace

// Only warns and never stops the command. The location is printed with its password redacted.
void WarnOfPasswordInLocation(const std::string& where) {
  if (!records::CarriesPassword(where)) return;
  std::fprintf(stderr,
               "torvex-cli: warning: the record store location %s carries a password, which other users can read "
               "in the process list; leave it to ~/.pgpass, PGPASSFILE, a service file or PGPASSWORD "
               "(docs/records.md)\n",
               records::RedactedLocation(where).c_str());
}

// Parses the words, checks the option combinations, then takes one of three paths. It runs
// torvex-plot for --plot, reports an empty result when a file store is absent, or reads the
// filtered attempts and prints them as a list or as stats.
int RecordsCommand(const Args& args) {
  bool stats = false;
  bool csv = false;
  bool json = false;
  std::string where;
  std::string plot;
  records::Filter filter;
  std::string error;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    // "stats" counts only as the first word. Anywhere else it falls through to the
    // unexpected-argument error.
    if (i == 0 && a == "stats") stats = true;
    else if (a == "--csv") csv = true;
    else if (a == "--json") json = true;
    else if (a == "--records" || a == "--since" || a == "--chip" || a == "--verdict" || a == "--plot") {
      // Each of these options needs a value, and a missing one is a usage error.
      if (!TakeValue(args, i, v, error)) return Fail(error, kExitUsage);
      if (a == "--records") where = v;
      else if (a == "--plot") plot = v;
      else if (a == "--since") {
        // Relative forms such as "7d" or "yesterday" are resolved once against the current time,
        // so the filter holds a fixed bound.
        const std::optional<std::string> since = records::SinceBound(v, std::time(nullptr));
        if (!since) {
          return Fail("--since takes a date or time (2026-12-13, 2026-12-13T06:00, with Z or +01:00 if not local), "
                      "today, yesterday or an age (24h, 7d, 2w), not '" + v + "'", kExitUsage);
        }
        filter.since = *since;
      }
      else if (a == "--verdict") filter.verdict = v;
      else {
        // The model is checked against the chip catalog. The filter stores the catalog's own model
        // name rather than the typed text.
        const chips::ChipModel* model = FindChip(v, error);
        if (model == nullptr) return Fail(error, kExitUsage);
        filter.chip = std::string(model->model);
      }
    } else {
      return Fail("records: unexpected argument '" + a + "'", kExitUsage);
    }
  }
  // Output-form conflicts are checked only after all words are read, so the order of the options
  // does not matter.
  if (csv && json) return Fail("--csv and --json exclude each other", kExitUsage);
  if (stats && csv) return Fail("records stats takes --json, not --csv", kExitUsage);
  // The verdict is checked after parsing, so an unknown value is reported the same wherever it
  // appeared.
  if (!filter.verdict.empty() && filter.verdict != "ok" && filter.verdict != "failed") {
    return Fail("--verdict takes ok or failed", kExitUsage);
  }
  // Without --records the default store is used. The password warning then runs before any branch,
  // so plotting and listing both show it.
  if (where.empty()) where = records::DefaultStorePath();
  WarnOfPasswordInLocation(where);
  if (!plot.empty()) {
    // The chart file needs a name, must not be a directory, and its parent must exist.
    // "charts/yield.png" needs charts/ to exist, while a bare "yield.png" is checked against ".".
    if (!stats || json) return Fail("--plot goes with records stats, without --json", kExitUsage);
    std::error_code ec;
    const std::filesystem::path out(plot);
    const std::filesystem::path dir = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
    if (!out.has_filename() || std::filesystem::is_directory(out, ec) || !std::filesystem::is_directory(dir, ec)) {
      return Fail("--plot " + plot + ": not a file in an existing directory", kExitUsage);
    }
    return Plot(plot, where, filter);
  }
  // Reading makes no store: an absent file is a station that has not programmed yet.
  if (!where.starts_with("postgres") && !std::filesystem::exists(where)) {
    std::fprintf(stderr, "torvex-cli: no records at %s yet\n", records::RedactedLocation(where).c_str());
    // JSON readers still receive a valid empty document of the usual shape, and the run exits 0.
    if (json) std::fputs(stats ? "{\"yield\": [], \"failures\": [], \"calibrations\": []}\n" : "[]\n", stdout);
    return kExitOk;
  }
  // Failures to open or read the store exit with kExitRecords, which sets them apart from usage
  // errors.
  std::unique_ptr<records::Store> store = records::OpenStoreToRead(where, error);
  if (!store) return Fail(error, kExitRecords);
  const std::optional<std::vector<records::Attempt>> list = store->List(filter, error);
  if (!list) return Fail(error, kExitRecords);
  if (stats) {
    // The stats are computed from the same filtered list the plain listing would print.
    PrintStats(records::Compute(*list), json);
  } else {
    PrintList(*list, csv, json);
  }
  return kExitOk;
}

}  // namespace torvex::cli
