#include "records/store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/run_records.h"
#include "records/recorder.h"
#include "records/schema.h"
#include "records/stats.h"
#include "test_support.h"

namespace torvex::records {
namespace {

enum class Backend { Sqlite, Postgres };

std::string Opt(const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : "null"; }
std::string Opt(const std::optional<double>& v) {
  if (!v) return "null";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", *v);
  return buf;
}

// Every field of an attempt as one text, so a mismatch shows which field differs.
std::string Describe(const Attempt& a) {
  std::string out = "kind=" + a.kind + " started=" + a.startedAt + " station=" + a.station +
                    " pid=" + std::to_string(a.ownerPid) + " path=" + a.programmerPath + " serial=" +
                    a.programmerSerial + " fw=" + a.programmerFirmware + " hw=" + std::to_string(a.hardwareAnswered) +
                    " chip=" + a.chip + " file=" + a.firmwarePath + " sha=" + a.firmwareSha256 + " sum=" +
                    a.shownChecksum + " batch=" + Opt(a.uidBatch) + " inc=" + Opt(a.uidIncrement) + " uid=" +
                    Opt(a.reportedUid) + " count=" + Opt(a.reportedCount) + " verdict=" + a.verdict + " status=" +
                    (a.failingStatus ? std::to_string(*a.failingStatus) : "null") + " text=" + a.failingText +
                    " gloss=" + a.failingGloss + " ms=" + std::to_string(a.durationMs) + " version=" + a.toolVersion;
  for (const Calibration& c : a.calibrations) {
    out += "\n  cal " + c.kind + " ok=" + std::to_string(c.ok) + " trim=" + std::to_string(c.trimCode) +
           " measured=" + Opt(c.measured) + " reference=" + Opt(c.reference) + " deviation=" + Opt(c.deviation) +
           " unit=" + c.unit;
  }
  return out;
}

// A chip attempt as a run writes it when the chip starts.
Attempt Started(std::string chip, std::string startedAt, std::string station = "bench-1", std::int64_t pid = 4242) {
  Attempt a;
  a.startedAt = std::move(startedAt);
  a.station = std::move(station);
  a.ownerPid = pid;
  a.programmerPath = R"(\\?\HID#VID_03EC&PID_0206#SIM&INPROC)";
  a.chip = std::move(chip);
  a.firmwarePath = "/srv/firmware/k2b4.hex";
  a.firmwareSha256 = std::string(64, 'a');
  a.shownChecksum = "0x2376";
  return a;
}

// Every field set, values at the edges of their columns, text that needs quoting anywhere.
Attempt Full() {
  Attempt a = Started("K2B4", "2026-12-13T05:51:36+01:00", "bench-1, line \"B\"", 2147483648LL);
  a.programmerSerial = "SN-0042";
  a.programmerFirmware = "adc02015";
  a.hardwareAnswered = true;
  a.firmwarePath = "/srv/固件/it's, \"new\".hex";
  a.uidBatch = 0xFFFFFFFFu;
  a.uidIncrement = 0;
  a.reportedUid = 0x80000001u;
  a.reportedCount = 17;
  a.verdict = "failed";
  a.failingStatus = 0x08;
  a.failingText = "芯片校验失败!\nline two";
  a.failingGloss = "chip verify error";
  a.durationMs = 912;
  a.toolVersion = "0.3.0+g1a2b3c4";
  a.calibrations = {
      {"fast_osc", true, 0x3FF, 19.9904, 20.0, -0.048, "MHz"},
      {"voltage", true, 22, 1.298, 1.3, -0.15384615384615385, "V"},
      {"bor", false, 0, 2.1, std::nullopt, std::nullopt, "V"},
      {"slow_osc", false, 7, std::nullopt, 256.0, std::nullopt, "kHz"},
  };
  return a;
}

// Nothing optional set: no UIDs, no status, no calibrations.
Attempt Bare() {
  Attempt a = Started("M6A2", "2026-12-13T06:00:00-05:00");
  a.verdict = "no_answer";
  return a;
}

class StoreContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::Sqlite) {
      m_where = m_dir.Path("records.sqlite");
      return;
    }
    m_where = std::getenv("TORVEX_TEST_POSTGRES");
    Sql("DROP TABLE IF EXISTS calibrations, attempts, schema_version");
  }

  std::unique_ptr<Store> Open() {
    std::string error;
    std::unique_ptr<Store> store = OpenStore(m_where, error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }

  std::vector<Attempt> List(Store& store, const Filter& filter = {}) {
    std::string error;
    const std::optional<std::vector<Attempt>> list = store.List(filter, error);
    EXPECT_TRUE(list.has_value()) << error;
    return list.value_or(std::vector<Attempt>{});
  }

  std::int64_t Begin(Store& store, const Attempt& a) {
    std::string error;
    const std::optional<std::int64_t> id = store.Begin(a, error);
    EXPECT_TRUE(id.has_value()) << error;
    return id.value_or(0);
  }

  void Finish(Store& store, Attempt a, std::int64_t id) {
    std::string error;
    a.id = id;
    EXPECT_TRUE(store.Finish(a, error)) << error;
  }

  // Runs `sql` on the store's database behind its back; the first value of the first row.
  std::string Sql(const std::string& sql) {
    std::string first;
    if (GetParam() == Backend::Sqlite) {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open(m_where.c_str(), &db), SQLITE_OK);
      char* message = nullptr;
      const auto keep = [](void* out, int, char** values, char**) {
        auto* text = static_cast<std::string*>(out);
        if (text->empty() && values[0] != nullptr) *text = values[0];
        return 0;
      };
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), keep, &first, &message), SQLITE_OK) << (message ? message : "");
      sqlite3_free(message);
      sqlite3_close(db);
      return first;
    }
    PGconn* conn = PQconnectdb(m_where.c_str());
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQerrorMessage(conn);
    if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) first = PQgetvalue(r, 0, 0);
    PQclear(r);
    PQfinish(conn);
    return first;
  }

  test::TempDir m_dir;
  std::string m_where;
};

TEST_P(StoreContract, EveryFieldRoundTripsFromStartToOutcome) {
  const struct {
    const char* name;
    Attempt outcome;
  } cases[] = {{"every field set", Full()}, {"nothing optional", Bare()}};
  const std::unique_ptr<Store> store = Open();
  ASSERT_NE(store, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The start has everything but the outcome; calibrations come only with the outcome.
    Attempt start = c.outcome;
    start.verdict = std::string(kInFlight);
    start.calibrations.clear();
    start.id = Begin(*store, start);
    Attempt done = c.outcome;
    done.id = start.id;

    std::vector<Attempt> listed = List(*store);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back().id, start.id);
    EXPECT_EQ(Describe(listed.back()), Describe(start));

    Finish(*store, done, done.id);
    listed = List(*store);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(Describe(listed.back()), Describe(done));
  }
}

TEST_P(StoreContract, SchemaIsCreatedOnceAndANewerOneIsRefused) {
  {
    const std::unique_ptr<Store> store = Open();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Sql("SELECT MAX(version) FROM schema_version"), std::to_string(kSchemaVersion));
    Begin(*store, Started("K2B4", "2026-12-13T05:00:00+01:00"));
  }
  {
    // Up to date: opened as it is, records kept, no migration run again.
    const std::unique_ptr<Store> store = Open();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(List(*store).size(), 1u);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM schema_version"), std::to_string(std::size(kMigrations)));
  }
  // A later program's store: this one must not write rows it does not understand.
  const std::string newer = std::to_string(kSchemaVersion + 1);
  Sql("INSERT INTO schema_version (version) VALUES (" + newer + ")");
  std::string error;
  EXPECT_EQ(OpenStore(m_where, error), nullptr);
  EXPECT_NE(error.find("has schema version " + newer + ", newer than this program's " + std::to_string(kSchemaVersion)),
            std::string::npos)
      << error;
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM attempts"), "1");
}

TEST_P(StoreContract, AStoreOfTheFirstSchemaIsMigratedWithItsRecordsKept) {
  // A store written before records carried the tool version, with one finished chip.
  Sql("CREATE TABLE schema_version (version INTEGER NOT NULL);"
      "INSERT INTO schema_version (version) VALUES (1);" +
      MigrationSql(kMigrations[0], GetParam() == Backend::Sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "BIGSERIAL PRIMARY KEY"));
  Sql("INSERT INTO attempts (kind, started_at, station, owner_pid, programmer_path, programmer_serial,"
      " programmer_firmware, hardware_answered, chip, firmware_path, firmware_sha256, shown_checksum, verdict,"
      " failing_text, failing_gloss, duration_ms) VALUES ('program', '2026-12-12T08:00:00+01:00', 'bench-1', 7,"
      " 'p', '', '', 0, 'K2B4', '/f.hex', 'ab', '0x2376', 'ok', '', '', 25)");

  const std::unique_ptr<Store> store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Sql("SELECT MAX(version) FROM schema_version"), std::to_string(kSchemaVersion));
  Attempt next = Full();
  next.id = Begin(*store, next);
  const std::vector<Attempt> listed = List(*store);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].chip, "K2B4");
  EXPECT_EQ(listed[0].verdict, "ok");
  EXPECT_EQ(listed[0].durationMs, 25);
  EXPECT_EQ(listed[0].toolVersion, "");
  EXPECT_EQ(listed[1].toolVersion, next.toolVersion);
}

TEST_P(StoreContract, OnlyThisStationsDeadRunsAreInterrupted) {
  const struct {
    const char* name;
    std::string station;
    std::int64_t pid;
    std::string verdict;
    std::string after;
  } rows[] = {
      {"this station, process gone", "bench-1", 100, std::string(kInFlight), std::string(kInterrupted)},
      {"this station, process running", "bench-1", 200, std::string(kInFlight), std::string(kInFlight)},
      {"another station, same pid", "bench-2", 100, std::string(kInFlight), std::string(kInFlight)},
      {"this station, finished", "bench-1", 100, "ok", "ok"},
      {"this station, marked before", "bench-1", 100, std::string(kInterrupted), std::string(kInterrupted)},
  };
  const std::unique_ptr<Store> store = Open();
  ASSERT_NE(store, nullptr);
  for (const auto& r : rows) {
    Attempt a = Started("K2B4", "2026-12-13T05:00:00+01:00", r.station, r.pid);
    a.verdict = r.verdict;
    Begin(*store, a);
  }
  const auto alive = [](std::int64_t pid) { return pid == 200; };
  std::string error;
  EXPECT_EQ(store->MarkInterrupted("bench-1", alive, error), 1) << error;
  EXPECT_EQ(store->MarkInterrupted("bench-1", alive, error), 0) << "marked twice";
  const std::vector<Attempt> listed = List(*store);
  ASSERT_EQ(listed.size(), std::size(rows));
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].verdict, rows[i].after) << rows[i].name;
}

TEST_P(StoreContract, ListFiltersBySinceChipAndVerdict) {
  const struct {
    const char* chip;
    const char* startedAt;
    const char* verdict;
    int calibrations;
  } rows[] = {
      {"K2B4", "2026-12-12T23:59:59+01:00", "ok", 1},
      {"K2B4", "2026-12-13T05:51:36+01:00", "failed", 2},
      {"M6A2", "2026-12-13T06:00:00+01:00", "refused", 0},
      {"K2B4", "2026-12-13T07:00:00+01:00", "interrupted", 0},
      {"M6A2", "2026-12-13T08:00:00+01:00", "in_flight", 0},
      {"M6A2", "2026-12-14T09:00:00+01:00", "ok", 3},
  };
  const std::unique_ptr<Store> store = Open();
  ASSERT_NE(store, nullptr);
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) {
    Attempt a = Started(r.chip, r.startedAt);
    ids.push_back(Begin(*store, a));
    if (std::string(r.verdict) == kInFlight) continue;
    a.verdict = r.verdict;
    for (int i = 0; i < r.calibrations; ++i) a.calibrations.push_back({"fast_osc", true, i, 16.0 + i, 16.0, i * 0.1, "MHz"});
    Finish(*store, a, ids.back());
  }
  const struct {
    const char* name;
    Filter filter;
    std::vector<int> rows;  // indexes into rows
  } cases[] = {
      {"no filter", {}, {0, 1, 2, 3, 4, 5}},
      {"since a date", {"2026-12-13", "", ""}, {1, 2, 3, 4, 5}},
      {"since a time", {"2026-12-13T06:00:00", "", ""}, {2, 3, 4, 5}},
      {"chip", {"", "K2B4", ""}, {0, 1, 3}},
      {"ok", {"", "", "ok"}, {0, 5}},
      {"failed: every outcome but ok, none in flight", {"", "", "failed"}, {1, 2, 3}},
      {"all three", {"2026-12-13", "K2B4", "failed"}, {1, 3}},
      {"nothing matches", {"2027-01-01", "", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> want;
    for (const int r : c.rows) want.push_back(ids[static_cast<std::size_t>(r)]);
    std::vector<std::int64_t> got;
    std::map<std::int64_t, std::size_t> calibrations;
    for (const Attempt& a : List(*store, c.filter)) {
      got.push_back(a.id);
      calibrations[a.id] = a.calibrations.size();
    }
    EXPECT_EQ(got, want);
    // Calibrations stay with their own attempt when others are filtered out.
    for (const int r : c.rows) {
      EXPECT_EQ(calibrations[ids[static_cast<std::size_t>(r)]], static_cast<std::size_t>(rows[r].calibrations)) << r;
    }
  }
}

TEST_P(StoreContract, AFailedFinishLeavesNothingHalfWritten) {
  const std::unique_ptr<Store> store = Open();
  ASSERT_NE(store, nullptr);
  Attempt a = Full();
  a.verdict = std::string(kInFlight);
  a.calibrations.clear();
  const std::int64_t id = Begin(*store, a);
  const std::string before = Describe(List(*store).at(0));

  // An id the store never gave.
  Attempt unknown = Full();
  unknown.id = id + 1000;
  std::string error;
  EXPECT_FALSE(store->Finish(unknown, error));
  EXPECT_NE(error.find("attempt " + std::to_string(unknown.id) + " is not in the record store"), std::string::npos)
      << error;
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM calibrations"), "0");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM attempts"), "1");
  EXPECT_EQ(Describe(List(*store).at(0)), before);

  // A write that fails after the attempt's row was changed (its calibrations are there
  // already) is undone as a whole.
  Finish(*store, Full(), id);
  Attempt again = Full();
  again.id = id;
  again.verdict = "ok";
  again.durationMs = 1;
  error.clear();
  EXPECT_FALSE(store->Finish(again, error));
  EXPECT_FALSE(error.empty());
  Attempt want = Full();
  want.id = id;
  EXPECT_EQ(Describe(List(*store).at(0)), Describe(want));
}

// PostgreSQL joins only where a server is named (postgres_records starts one and runs these), so
// a plain run lists no case it cannot run rather than skipping them.
std::vector<Backend> Backends() {
  const char* uri = std::getenv("TORVEX_TEST_POSTGRES");
  if (uri == nullptr || *uri == '\0') return {Backend::Sqlite};
  return {Backend::Sqlite, Backend::Postgres};
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreContract, ::testing::ValuesIn(Backends()),
                         [](const ::testing::TestParamInfo<Backend>& p) {
                           return p.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST(SqliteStore, AStoreThatCannotBeWrittenIsRefusedWithItsPath) {
  test::TempDir dir;
  const std::string file = dir.Write("plain.txt", "not a directory");
  const std::string garbage = dir.Write("garbage.sqlite", std::string(4096, 'x'));
  std::filesystem::create_directories(dir.Path("a-directory"));
  std::filesystem::create_directories(dir.Path("read-only-dir"));
  {
    std::string error;
    ASSERT_NE(OpenStore(dir.Path("read-only-file.sqlite"), error), nullptr) << error;
  }
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"below a regular file", file + "/records.sqlite"},
      {"a directory", dir.Path("a-directory")},
      {"not a database", garbage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(OpenStore(c.path, error), nullptr);
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }

  // These cases need an ordinary user, owning the directory and the store as a station's user
  // would.
  const struct {
    const char* name;
    std::string path;
  } protectedCases[] = {
      {"in a read-only directory", dir.Path("read-only-dir") + "/records.sqlite"},
      {"a read-only file", dir.Path("read-only-file.sqlite")},
  };
  if (::geteuid() == 0) {
    for (const char* name : {".", "read-only-dir", "read-only-file.sqlite"}) {
      ASSERT_EQ(::chown(dir.Path(name).c_str(), test::kNobody, test::kNobody), 0) << name;
    }
  }
  ASSERT_EQ(::chmod(dir.Path("read-only-file.sqlite").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.Path("read-only-dir").c_str(), 0555), 0);
  const int failed = test::AsOrdinaryUser([&] {
    int wrong = 0;
    for (std::size_t i = 0; i < std::size(protectedCases); ++i) {
      std::string error;
      const bool opened = OpenStore(protectedCases[i].path, error) != nullptr;
      if (opened || error.find(protectedCases[i].path) == std::string::npos) wrong |= 1 << i;
    }
    return wrong;
  });
  ASSERT_GE(failed, 0);
  ASSERT_NE(failed, test::kNoOrdinaryUser) << "could not become an ordinary user";
  for (std::size_t i = 0; i < std::size(protectedCases); ++i) {
    EXPECT_EQ(failed & (1 << i), 0) << protectedCases[i].name << ": opened for writing, or the message lacks the path";
  }
  EXPECT_FALSE(std::filesystem::exists(protectedCases[0].path));

  // Reading needs no writing: a write-protected copy still lists.
  std::string error;
  const std::unique_ptr<Store> reader = OpenStoreToRead(dir.Path("read-only-file.sqlite"), error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_TRUE(reader->List({}, error)) << error;
  ::chmod(dir.Path("read-only-dir").c_str(), 0755);
}

TEST(StoreLocation, APasswordIsHiddenInEveryForm) {
  const struct {
    const char* name;
    std::string where;
    std::string shown;
    std::string password;  // as libpq decodes it; empty: none
  } cases[] = {
      {"user info", "postgresql://station:s3cret@db/records", "postgresql://station:***@db/records", "s3cret"},
      {"user info, percent-encoded", "postgres://station:s3%40cret@db/records", "postgres://station:***@db/records",
       "s3@cret"},
      {"first parameter", "postgresql://station@db/records?password=s3cret&sslmode=require",
       "postgresql://station@db/records?password=***&sslmode=require", "s3cret"},
      {"a later parameter", "postgresql:///records?host=/run/postgresql&password=s3cret",
       "postgresql:///records?host=/run/postgresql&password=***", "s3cret"},
      {"a percent-encoded parameter name", "postgresql://db/records?pass%77ord=s3cret",
       "postgresql://db/records?pass%77ord=***", "s3cret"},
      {"both at once", "postgresql://station:s3cret@db/records?password=other",
       "postgresql://station:***@db/records?password=***", "other"},
      {"keyword/value", "host=db dbname=records password=s3cret user=station",
       "host=db dbname=records password=*** user=station", "s3cret"},
      {"keyword/value, quoted with spaces", R"(host=db password = 's3 cr\'et' dbname=records)",
       "host=db password = *** dbname=records", "s3 cr'et"},
      {"no password", "postgresql://station@db/records?sslmode=require", "postgresql://station@db/records?sslmode=require",
       ""},
      {"an empty one", "postgresql://station:@db/records", "postgresql://station:@db/records", ""},
      {"a parameter only named like one", "postgresql://db/records?passwordx=1", "postgresql://db/records?passwordx=1",
       ""},
      {"a file path that mentions it", "/srv/password=x/records.sqlite", "/srv/password=x/records.sqlite", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedactedLocation(c.where), c.shown);
    EXPECT_EQ(CarriesPassword(c.where), !c.password.empty());
    // libpq quotes the location, or the password it decoded, in some of its messages.
    const std::string message = RedactedMessage("cannot use \"" + c.where + "\" (" + c.password + ")", c.where);
    EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    if (!c.password.empty()) {
      EXPECT_EQ(message.find(c.password), std::string::npos) << message;
      EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    }
  }
}

TEST(PostgresStore, APasswordNeverReachesAMessage) {
  // Nothing listens on port 1: each connection fails at once; the last URI does not even parse,
  // and libpq quotes it whole.
  for (const std::string where : {"postgresql://station:s3cret@127.0.0.1:1/records?connect_timeout=5",
                                  "postgresql://station@127.0.0.1:1/records?connect_timeout=5&password=s3cret",
                                  "postgresql://station:s3cret@[::1/records?password=s3cret"}) {
    SCOPED_TRACE(where);
    std::string error;
    EXPECT_EQ(OpenStore(where, error), nullptr);
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_NE(error.find(RedactedLocation(where)), std::string::npos) << error;
  }
}

TEST(SinceBound, DatesTimesAndAgesBecomeLocalTime) {
  const std::string saved = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
  ::setenv("TZ", "CET-1", 1);  // UTC+1 all year: no summer time to step over
  ::tzset();
  std::tm utc{};
  utc.tm_year = 2026 - 1900;
  utc.tm_mon = 11;
  utc.tm_mday = 13;
  utc.tm_hour = 10;
  utc.tm_min = 30;
  const std::time_t now = ::timegm(&utc);  // 11:30 local
  const std::time_t newYear = now + (18 * 24 + 13) * 3600LL;  // 2027-01-01T00:30 local
  const struct {
    std::string text;
    std::optional<std::string> bound;
    std::time_t at;
  } cases[] = {
      {"2026-12-13", "2026-12-13T00:00:00", now},
      {"2026-12-13T06:00", "2026-12-13T06:00:00", now},
      {"2026-12-13 06:00:30", "2026-12-13T06:00:30", now},
      {"2026-12-13T05:00Z", "2026-12-13T06:00:00", now},
      {"2026-12-13T06:00+01:00", "2026-12-13T06:00:00", now},
      {"2026-12-13T00:30-0500", "2026-12-13T06:30:00", now},
      {"2026-12-31T23:30-01:00", "2027-01-01T01:30:00", now},
      {"2024-02-29", "2024-02-29T00:00:00", now},
      {"today", "2026-12-13T00:00:00", now},
      {"yesterday", "2026-12-12T00:00:00", now},
      {"yesterday", "2026-12-31T00:00:00", newYear},
      {"24h", "2026-12-12T11:30:00", now},
      {"7d", "2026-12-06T11:30:00", now},
      {"2w", "2026-11-29T11:30:00", now},
      // Refused: compared as text they would match nothing, or everything.
      {"", std::nullopt, now},
      {"Yesterday", std::nullopt, now},
      {"last week", std::nullopt, now},
      {"2026-02-29", std::nullopt, now},
      {"2026-13-01", std::nullopt, now},
      {"2026-12-1", std::nullopt, now},
      {"2026-12-13T24:00", std::nullopt, now},
      {"2026-12-13T06", std::nullopt, now},
      {"2026-12-13T06:00junk", std::nullopt, now},
      {"2026-12-13T06:00+25:00", std::nullopt, now},
      {"13.12.2026", std::nullopt, now},
      {"0d", std::nullopt, now},
      {"-1d", std::nullopt, now},
      {"7", std::nullopt, now},
      {"7x", std::nullopt, now},
      {"d", std::nullopt, now},
  };
  for (const auto& c : cases) EXPECT_EQ(SinceBound(c.text, c.at), c.bound) << "'" << c.text << "'";
  if (saved.empty()) ::unsetenv("TZ");
  else ::setenv("TZ", saved.c_str(), 1);
  ::tzset();
}

// Another program or a hand-made fix may leave a value SQLite keeps whatever its column says.
TEST(SqliteStore, AValueThatDoesNotFitItsColumnIsRefusedByName) {
  const struct {
    const char* name;
    const char* sql;
    std::string error;  // empty: read as it is
  } cases[] = {
      {"text in an integer column", "UPDATE attempts SET owner_pid = 'abc'",
       R"(record 1: owner_pid holds "abc", not a whole number)"},
      {"a fraction in an integer column", "UPDATE attempts SET uid_batch = 1.5",
       R"(record 1: uid_batch holds "1.5", not a whole number)"},
      {"a UID beyond 32 bits", "UPDATE attempts SET reported_uid = 1099511627776",
       R"(record 1: reported_uid holds "1099511627776", out of range)"},
      {"a negative UID", "UPDATE attempts SET uid_increment = -1", R"(record 1: uid_increment holds "-1", out of range)"},
      {"a status beyond int", "UPDATE attempts SET failing_status = 1099511627776", "failing_status holds"},
      {"text in a calibration's number", "UPDATE calibrations SET measured = 'x' WHERE seq = 1",
       R"(a calibration of record 1: measured holds "x", not a number)"},
      {"a trim code beyond int", "UPDATE calibrations SET trim_code = 1099511627776 WHERE seq = 0",
       R"(trim_code holds "1099511627776", out of range)"},
      {"a whole real where an integer belongs", "UPDATE attempts SET duration_ms = 12.0", ""},
      {"a number in a text column", "UPDATE attempts SET chip = 1.5", ""},
      {"text digits in a real column", "UPDATE calibrations SET measured = '31.25' WHERE seq = 1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.Path("records.sqlite");
    std::string error;
    {
      const std::unique_ptr<Store> store = OpenStore(path, error);
      ASSERT_NE(store, nullptr) << error;
      Attempt a = Full();
      const std::optional<std::int64_t> id = store->Begin(a, error);
      ASSERT_TRUE(id) << error;
      a.id = *id;
      ASSERT_TRUE(store->Finish(a, error)) << error;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    const std::unique_ptr<Store> store = OpenStoreToRead(path, error);
    ASSERT_NE(store, nullptr) << error;
    const std::optional<std::vector<Attempt>> list = store->List({}, error);
    EXPECT_EQ(list.has_value(), c.error.empty()) << error;
    if (!c.error.empty()) {
      EXPECT_NE(error.find("cannot read the records in " + path + ": "), std::string::npos) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

TEST(RunRecorder, AnAttemptLeftInFlightUnderOurOwnPidIsInterrupted) {
  // After a reboot a new run may get the pid of the run that was killed; it has written
  // nothing yet, so an attempt in flight under its pid belongs to the dead one.
  test::TempDir dir;
  const std::string path = dir.Path("records.sqlite");
  const struct {
    const char* name;
    std::int64_t pid;
  } cases[] = {{"our own pid", ::getpid()}, {"a pid that is gone", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    {
      const std::unique_ptr<Store> store = OpenStore(path, error);
      ASSERT_NE(store, nullptr) << error;
      ASSERT_TRUE(store->Begin(Started("K2B4", NowIso8601(), StationName(), c.pid), error)) << error;
    }
    cli::RunRecorder recorder;
    ASSERT_TRUE(recorder.Open(path, false, error)) << error;
    const std::unique_ptr<Store> store = OpenStore(path, error);
    ASSERT_NE(store, nullptr) << error;
    const std::optional<std::vector<Attempt>> list = store->List({}, error);
    ASSERT_TRUE(list && !list->empty()) << error;
    EXPECT_EQ(list->back().verdict, kInterrupted);
  }
}

TEST(RunRecorder, EveryRecordCarriesTheToolVersion) {
  // Set by the recorder itself, whatever the front door put in the run's common fields.
  test::TempDir dir;
  const std::string path = dir.Path("records.sqlite");
  std::string error;
  Recorder recorder;
  ASSERT_TRUE(recorder.Open(path, false, error)) << error;
  recorder.Base() = Started("K2B4", "");
  recorder.Base().toolVersion = "stale";
  ASSERT_TRUE(recorder.ChipStarted(error)) << error;
  ASSERT_TRUE(recorder.ChipEnded([](Attempt& a) { a.verdict = "ok"; }, error)) << error;

  const std::unique_ptr<Store> store = OpenStore(path, error);
  ASSERT_NE(store, nullptr) << error;
  const std::optional<std::vector<Attempt>> list = store->List({}, error);
  ASSERT_TRUE(list && list->size() == 1u) << error;
  EXPECT_EQ(list->front().toolVersion, Version());
  EXPECT_NE(list->front().toolVersion, "");
}

TEST(Clock, TimesCarryTheirZoneOffset) {
  const std::string saved = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
  const struct {
    const char* tz;
    const char* offset;
  } cases[] = {{"UTC0", "+00:00"}, {"IST-5:30", "+05:30"}, {"EST5", "-05:00"}, {"NPT-5:45", "+05:45"}};
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    const std::string now = NowIso8601();
    EXPECT_TRUE(std::regex_match(now, shape)) << now;
    EXPECT_TRUE(now.ends_with(c.offset)) << c.tz << ": " << now;
  }
  if (saved.empty()) ::unsetenv("TZ");
  else ::setenv("TZ", saved.c_str(), 1);
  ::tzset();
}

// --- what records stats computes -------------------------------------------------------------

Attempt Outcome(std::string chip, std::string verdict, std::optional<int> status = {}, std::string gloss = {},
                std::string sha = std::string(64, 'a'), std::string kind = "program") {
  Attempt a = Started(std::move(chip), "2026-12-13T05:00:00+01:00");
  a.kind = std::move(kind);
  a.firmwareSha256 = std::move(sha);
  a.verdict = std::move(verdict);
  a.failingStatus = status;
  a.failingGloss = std::move(gloss);
  return a;
}

TEST(Stats, YieldLeavesOutInterruptedAttempts) {
  const std::string other(64, 'b');
  const struct {
    const char* name;
    std::vector<Attempt> attempts;
    std::vector<YieldRow> want;  // chip, sha, attempts, ok, failed, refused, interrupted, yield
  } cases[] = {
      {"interrupted and in flight are not decided",
       {Outcome("K2B4", "ok"), Outcome("K2B4", "ok"), Outcome("K2B4", "failed", 8), Outcome("K2B4", "interrupted"),
        Outcome("K2B4", "in_flight")},
       {{"K2B4", std::string(64, 'a'), "", 5, 2, 1, 0, 2, 100.0 * 2 / 3}}},
      {"refused counts against the yield; no_answer and link_lost are failures",
       {Outcome("K2B4", "ok"), Outcome("K2B4", "refused", 0x1E), Outcome("K2B4", "no_answer"),
        Outcome("K2B4", "link_lost")},
       {{"K2B4", std::string(64, 'a'), "", 4, 1, 2, 1, 0, 25.0}}},
      {"nothing decided: no yield, no division by zero",
       {Outcome("K2B4", "interrupted")},
       {{"K2B4", std::string(64, 'a'), "", 1, 0, 0, 0, 1, 0.0}}},
      {"one row per chip and firmware; offline downloads are no chips programmed",
       {Outcome("K2B4", "ok"), Outcome("K2B4", "failed", 8, "", other), Outcome("M6A2", "ok"),
        Outcome("M6A2", "failed", 0x10, "", std::string(64, 'a'), "offline")},
       {{"K2B4", std::string(64, 'a'), "", 1, 1, 0, 0, 0, 100.0},
        {"K2B4", other, "", 1, 0, 1, 0, 0, 0.0},
        {"M6A2", std::string(64, 'a'), "", 1, 1, 0, 0, 0, 100.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Stats s = Compute(c.attempts);
    ASSERT_EQ(s.yields.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const YieldRow& got = s.yields[i];
      const YieldRow& want = c.want[i];
      EXPECT_EQ(got.chip, want.chip);
      EXPECT_EQ(got.firmwareSha256, want.firmwareSha256);
      EXPECT_EQ(got.attempts, want.attempts);
      EXPECT_EQ(got.ok, want.ok);
      EXPECT_EQ(got.failed, want.failed);
      EXPECT_EQ(got.refused, want.refused);
      EXPECT_EQ(got.interrupted, want.interrupted);
      EXPECT_DOUBLE_EQ(got.yield, want.yield);
    }
  }
}

TEST(Stats, FailuresAreCountedByStepCommonestFirst) {
  const std::vector<Attempt> attempts = {
      Outcome("K2B4", "failed", 0x14, "oscillator calibration failed"),
      Outcome("K2B4", "failed", 0x08, "chip verify error"),
      Outcome("K2B4", "failed", 0x08, "chip verify error"),
      Outcome("K2B4", "no_answer"),
      Outcome("K2B4", "refused", 0x1E, "OTP position already used"),
      Outcome("K2B4", "ok"),
      Outcome("K2B4", "interrupted"),
      Outcome("A1B2", "failed", 0x01, "chip ID error"),
      Outcome("K2B4", "failed", 0x08, "chip verify error", std::string(64, 'a'), "offline"),
  };
  const struct {
    std::string chip;
    int status;
    std::string gloss;
    int count;
  } want[] = {
      {"A1B2", 0x01, "chip ID error", 1},
      {"K2B4", 0x08, "chip verify error", 2},
      // Equal counts keep the order of status, then gloss.
      {"K2B4", -1, "no_answer", 1},
      {"K2B4", 0x14, "oscillator calibration failed", 1},
      {"K2B4", 0x1E, "OTP position already used", 1},
  };
  const Stats s = Compute(attempts);
  ASSERT_EQ(s.failures.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.failures[i].chip, want[i].chip);
    EXPECT_EQ(s.failures[i].status, want[i].status);
    EXPECT_EQ(s.failures[i].gloss, want[i].gloss);
    EXPECT_EQ(s.failures[i].count, want[i].count);
  }
}

TEST(Stats, CalibrationTrimsAndDeviationSpread) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto with = [](std::string chip, std::string kind, std::vector<Calibration> list) {
    Attempt a = Outcome(std::move(chip), kind);
    a.calibrations = std::move(list);
    return a;
  };
  const struct {
    const char* name;
    std::vector<Attempt> attempts;
    int count, failed;
    std::map<int, int> trims;
    std::size_t deviations;
    double mean, stddev, min, max;
  } cases[] = {
      {"sample standard deviation over the reports that had one",
       {with("K2B4", "ok", {{"fast_osc", true, 0x7d, 20.0, 20.0, -1.0, "MHz"}}),
        with("K2B4", "ok", {{"fast_osc", true, 0x7d, 20.0, 20.0, 1.0, "MHz"}}),
        with("K2B4", "failed", {{"fast_osc", false, 0x77, 20.0, 20.0, 3.0, "MHz"}}),
        with("K2B4", "interrupted", {{"fast_osc", true, 0x10, std::nullopt, 20.0, std::nullopt, "MHz"}})},
       4, 1, {{0x10, 1}, {0x77, 1}, {0x7d, 2}}, 3, 1.0, 2.0, -1.0, 3.0},
      {"one deviation has no spread; a NaN one is left out",
       {with("K2B4", "ok", {{"fast_osc", true, 5, 20.0, 20.0, 0.25, "MHz"}, {"fast_osc", true, 6, 20.0, 20.0, nan, "MHz"}})},
       2, 0, {{5, 1}, {6, 1}}, 1, 0.25, 0.0, 0.25, 0.25},
      {"no deviation at all",
       {with("K2B4", "ok", {{"fast_osc", false, 0, std::nullopt, std::nullopt, std::nullopt, "MHz"}})},
       1, 1, {{0, 1}}, 0, 0.0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Stats s = Compute(c.attempts);
    ASSERT_EQ(s.calibrations.size(), 1u);
    const CalibrationRow& row = s.calibrations[0];
    EXPECT_EQ(row.count, c.count);
    EXPECT_EQ(row.failed, c.failed);
    EXPECT_EQ(row.trimCodes, c.trims);
    EXPECT_EQ(row.deviations.size(), c.deviations);
    EXPECT_DOUBLE_EQ(row.deviationMean, c.mean);
    EXPECT_DOUBLE_EQ(row.deviationStdDev, c.stddev);
    EXPECT_DOUBLE_EQ(row.deviationMin, c.min);
    EXPECT_DOUBLE_EQ(row.deviationMax, c.max);
  }
  // Each chip and kind is its own row, offline downloads' calibrations included.
  Attempt offline = with("M6A2", "ok", {{"slow_osc", true, 1, 256.0, 256.0, 0.0, "kHz"}});
  offline.kind = "offline";
  const Stats s = Compute({with("K2B4", "ok", {{"fast_osc", true, 1, 20.0, 20.0, 0.0, "MHz"},
                                               {"voltage", true, 2, 1.3, 1.3, 0.0, "V"}}),
                           offline});
  std::set<std::string> rows;
  for (const CalibrationRow& r : s.calibrations) rows.insert(r.chip + "/" + r.kind + "/" + r.unit);
  EXPECT_EQ(rows, (std::set<std::string>{"K2B4/fast_osc/MHz", "K2B4/voltage/V", "M6A2/slow_osc/kHz"}));
}

}  // namespace
}  // namespace torvex::records
