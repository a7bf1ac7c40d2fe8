// Production records: one row per chip attempted (and per offline download and chip test), so
// after a shift anyone can say which firmware went into which chips, what the yield was and how
// the oscillator trims drift. SQLite by default; the same schema on a PostgreSQL server for
// several stations. docs/records.md describes every column.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvex::records {

struct Calibration {
  std::string kind;  // fast_osc, slow_osc, voltage, bor
  bool ok = true;
  int trimCode = 0;
  std::optional<double> measured;
  std::optional<double> reference;
  std::optional<double> deviation;  // percent, signed
  std::string unit;
};

// Verdicts as stored. "in_flight" is written when a chip starts and replaced when it ends; one
// left behind by a run that was killed becomes "interrupted" at the next start.
inline constexpr std::string_view kInFlight = "in_flight";
inline constexpr std::string_view kInterrupted = "interrupted";

struct Attempt {
  std::int64_t id = 0;           // given by the store
  std::string kind = "program";  // program, offline, chip_test
  std::string startedAt;         // ISO 8601 with date and zone: 2026-12-13T05:51:36+01:00
  std::string station;           // host name
  std::int64_t ownerPid = 0;     // the process that wrote it: a later start tells a killed run's
                                 // attempt in flight from one still going
  std::string programmerPath;
  std::string programmerSerial;
  std::string programmerFirmware;  // "adc02015"; empty when it did not say
  bool hardwareAnswered = false;
  std::string chip;
  std::string firmwarePath;
  std::string firmwareSha256;
  std::string shownChecksum;  // "0x2376"
  std::optional<std::uint32_t> uidBatch;      // as sent
  std::optional<std::uint32_t> uidIncrement;  // as sent
  std::optional<std::uint32_t> reportedUid;   // what the programmer reported (status 0x0F/0x10)
  std::optional<std::uint32_t> reportedCount;
  std::vector<Calibration> calibrations;
  std::string verdict = std::string(kInFlight);
  std::optional<int> failingStatus;
  std::string failingText;
  std::string failingGloss;  // the status in English ("chip verify error")
  std::int64_t durationMs = 0;
  std::string toolVersion;  // "0.1.0+g1a2b3c4": the build that wrote it; empty in older records
};

struct Filter {
  std::string since;    // local "YYYY-MM-DDTHH:MM:SS" or a prefix of it (SinceBound); empty: all
  std::string chip;     // model; empty: all
  std::string verdict;  // "ok", "failed" (anything not ok), or empty: all
};

class Store {
 public:
  virtual ~Store() = default;
  // Attempts that runs of `station` left in flight and whose process is gone become
  // "interrupted"; returns how many, or -1. Runs that are still going keep theirs.
  virtual int MarkInterrupted(const std::string& station, const std::function<bool(std::int64_t pid)>& alive,
                              std::string& error) = 0;
  // Writes the attempt as in flight (committed before the chip starts); its id, or nullopt.
  virtual std::optional<std::int64_t> Begin(const Attempt& attempt, std::string& error) = 0;
  // Replaces the in-flight row with the outcome and its calibrations, in one transaction.
  virtual bool Finish(const Attempt& attempt, std::string& error) = 0;
  virtual std::optional<std::vector<Attempt>> List(const Filter& filter, std::string& error) = 0;
  virtual std::string Where() const = 0;
};

// A store at `where`: a file path for SQLite, or a postgresql:// URI. The schema is created or
// brought up to date. Null with `error` set when it cannot be opened or written.
std::unique_ptr<Store> OpenStore(const std::string& where, std::string& error);
// The same for reading only: a write-protected SQLite file (a copy from another station) is
// fine.
std::unique_ptr<Store> OpenStoreToRead(const std::string& where, std::string& error);

// What a person may type after --since, as the local time Filter::since compares with:
// "2026-12-13", "2026-12-13T06:00[:30]" (or with a space), either with "Z" or "+01:00" (then
// converted to local time), "today" and "yesterday" (from local midnight), or an age counted
// back from `now`: "24h", "7d", "2w". Nullopt for anything else.
std::optional<std::string> SinceBound(std::string_view text, std::time_t now);

// `where` with every password it carries shown as "***": in a URI's user info, a URI's
// password= parameter or a keyword/value string's password= keyword.
std::string RedactedLocation(std::string_view where);
// Whether `where` carries a password. A stored or typed location should not: anyone who can
// read the settings file or the process list learns it; libpq takes it from ~/.pgpass,
// PGPASSFILE, a service file or PGPASSWORD instead.
bool CarriesPassword(std::string_view where);
// `text` with `where`, and any password in it, redacted (libpq quotes parts of a location it
// cannot parse). Every error a store returns has been through this.
std::string RedactedMessage(std::string text, std::string_view where);

// Whether this build can keep records at all (false where SQLite and libpq are missing).
bool Available();

// $XDG_DATA_HOME/torvex/records.sqlite (XDG_DATA_HOME defaulting to ~/.local/share).
std::string DefaultStorePath();

// The newest schema version; the stores migrate older ones up to it.
inline constexpr int kSchemaVersion = 2;

// The local time now as ISO 8601 with its zone offset.
std::string NowIso8601();
// This machine's host name.
std::string StationName();
// Whether the process `pid` of this machine is still running.
bool ProcessAlive(std::int64_t pid);

}  // namespace torvex::records
