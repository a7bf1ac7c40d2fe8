// The record store on a PostgreSQL server, for several stations writing to one place. The same
// schema and the same one-transaction-per-write rule as the SQLite store.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/backends.h"
#include "records/row.h"
#include "records/schema.h"

namespace torvex::records {
namespace {

// libpq and the thirty-odd libraries it pulls in are loaded only when a postgresql: location is
// opened: linking them would make every start of torvex-cli pay for them, and a station that
// keeps its records in SQLite need not have the PostgreSQL client installed at all.
struct Libpq {
  // Each pointer has the type of the header's declaration, so calls through it are type-checked
  // even though no libpq symbol is linked.
  decltype(&::PQclear) PQclear = nullptr;
  decltype(&::PQcmdTuples) PQcmdTuples = nullptr;
  decltype(&::PQconnectdb) PQconnectdb = nullptr;
  decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
  decltype(&::PQexec) PQexec = nullptr;
  decltype(&::PQexecParams) PQexecParams = nullptr;
  decltype(&::PQfinish) PQfinish = nullptr;
  decltype(&::PQftype) PQftype = nullptr;
  decltype(&::PQgetisnull) PQgetisnull = nullptr;
  decltype(&::PQgetvalue) PQgetvalue = nullptr;
  decltype(&::PQntuples) PQntuples = nullptr;
  decltype(&::PQresultStatus) PQresultStatus = nullptr;
  decltype(&::PQstatus) PQstatus = nullptr;
};

// This is the versioned runtime name, as the dynamic loader looks it up.
constexpr const char* kLibpqName = "libpq.so.5";

// Looks up one symbol into a pointer of its declared type and returns false when the library lacks
// it.
template <typename Function>
bool Find(void* handle, const char* name, Function& into) {
  into = reinterpret_cast<Function>(::dlsym(handle, name));
  return into != nullptr;
}

struct LoadedLibpq {
  std::optional<Libpq> api;
  std::string failure;  // why not, when api is empty
};

// Loaded on first use and kept for the process (a static's initialisation runs once, even when
// two threads get here together).
const LoadedLibpq& Loaded() {
  static const LoadedLibpq loaded = [] {
    LoadedLibpq out;
    // RTLD_NOW resolves all of the library's symbols at load, so a broken install fails here
    // rather than on a later call. RTLD_LOCAL keeps those symbols out of the global namespace.
    void* handle = ::dlopen(kLibpqName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror says which: not installed, or a file of that name that is no library.
      const char* why = ::dlerror();
      out.failure = std::string("the PostgreSQL client library cannot be loaded (on Debian it is the package libpq5): ") +
                    (why != nullptr ? why : kLibpqName);
      return out;
    }
    Libpq api;
    // && stops at the first missing symbol, so dlerror below still describes that lookup.
    if (!(Find(handle, "PQclear", api.PQclear) &&
          Find(handle, "PQcmdTuples", api.PQcmdTuples) &&
          Find(handle, "PQconnectdb", api.PQconnectdb) &&
          Find(handle, "PQerrorMessage", api.PQerrorMessage) &&
          Find(handle, "PQexec", api.PQexec) &&
          Find(handle, "PQexecParams", api.PQexecParams) &&
          Find(handle, "PQfinish", api.PQfinish) &&
          Find(handle, "PQftype", api.PQftype) &&
          Find(handle, "PQgetisnull", api.PQgetisnull) &&
          Find(handle, "PQgetvalue", api.PQgetvalue) &&
          Find(handle, "PQntuples", api.PQntuples) &&
          Find(handle, "PQresultStatus", api.PQresultStatus) &&
          Find(handle, "PQstatus", api.PQstatus))) {
      const char* why = ::dlerror();
      out.failure = std::string("the PostgreSQL client library is not one this program can use") +
                    (why != nullptr ? std::string(": ") + why : std::string());
      ::dlclose(handle);
      return out;
    }
    out.api = api;
    return out;
  }();
  return loaded;
}

// Only reached through a store OpenPostgresStore opened, so the library is there.
const Libpq& Pq() { return *Loaded().api; }

// Lets a Result free its PGresult with PQclear on any return path; unique_ptr skips the deleter
// for a null result.
struct ResultFree {
  void operator()(PGresult* r) const { Pq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Text parameters; a null Value is SQL NULL.
struct Params {
  // texts and nulls stay index-aligned, because Add pushes to both for every value and puts an
  // empty string in texts for a null.
  std::vector<std::string> texts;
  std::vector<bool> nulls;
  void Add(const Value& v) {
    nulls.push_back(std::holds_alternative<std::monostate>(v));
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      texts.push_back(std::to_string(*i));
    } else if (const auto* d = std::get_if<double>(&v)) {
      // %.17g prints enough digits to read back as the same double, so 0.1 becomes
      // 0.10000000000000001.
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", *d);
      texts.emplace_back(buf);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      texts.push_back(*s);
    } else {
      texts.emplace_back();
    }
  }
  void AddAll(const std::vector<Value>& values) {
    for (const Value& v : values) Add(v);
  }
  // These pointers into texts stay valid only while this Params lives unchanged. A null entry
  // makes PQexecParams send SQL NULL.
  std::vector<const char*> Pointers() const {
    std::vector<const char*> out;
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(nulls[i] ? nullptr : texts[i].c_str());
    return out;
  }
};

class PostgresStore final : public Store {
 public:
  explicit PostgresStore(std::string uri) : m_uri(std::move(uri)) {}
  ~PostgresStore() override { Pq().PQfinish(m_conn); }

  // Connects and brings the schema up to date. It runs before OpenPostgresStore hands the store
  // out, so it takes no lock.
  bool Open(std::string& error) {
    // PQconnectdb returns a connection object even on failure. It stays in m_conn, and the
    // destructor frees it when OpenPostgresStore drops the store.
    m_conn = Pq().PQconnectdb(m_uri.c_str());
    if (Pq().PQstatus(m_conn) != CONNECTION_OK) {
      error = "cannot reach the record store " + Redacted() + ": " + Pq().PQerrorMessage(m_conn);
      while (!error.empty() && error.back() == '\n') error.pop_back();
      return false;
    }
    return Migrate(error);
  }

  // Marks interrupted each of this station's in-flight attempts whose owner_pid `alive` rejects.
  // It returns the number marked, or -1 with `error` set.
  int MarkInterrupted(const std::string& station, const std::function<bool(std::int64_t)>& alive,
                      std::string& error) override {
    // All methods share one connection, so each public call holds the mutex for its whole exchange
    // with the server.
    std::lock_guard<std::mutex> lock(m_mutex);
    Params p;
    p.Add(std::string(kInFlight));
    p.Add(station);
    const Result r = Run("SELECT id, owner_pid FROM attempts WHERE verdict = $1 AND station = $2", p);
    if (!Ok(r, PGRES_TUPLES_OK, "find attempts in flight", error)) return -1;
    int marked = 0;
    for (int row = 0; row < Pq().PQntuples(r.get()); ++row) {
      if (alive(std::stoll(Pq().PQgetvalue(r.get(), row, 1)))) continue;
      Params u;
      u.Add(std::string(kInterrupted));
      u.Add(std::int64_t{std::stoll(Pq().PQgetvalue(r.get(), row, 0))});
      u.Add(std::string(kInFlight));
      // The verdict = $3 condition leaves alone a row whose verdict changed after the SELECT.
      if (!Ok(Run("UPDATE attempts SET verdict = $1 WHERE id = $2 AND verdict = $3", u), PGRES_COMMAND_OK,
              "mark interrupted attempts", error)) {
        return -1;
      }
      ++marked;
    }
    return marked;
  }

  std::optional<std::int64_t> Begin(const Attempt& attempt, std::string& error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Params p;
    p.AddAll(AttemptRow(attempt));
    // RETURNING id makes the insert answer with a row, hence the TUPLES_OK check, and the new id
    // is read from row 0, column 0.
    const Result r =
        Run("INSERT INTO attempts (" + std::string(kAttemptColumns) + ") VALUES (" + AttemptPlaceholders('$') + ") RETURNING id", p);
    if (!Ok(r, PGRES_TUPLES_OK, "record the attempt", error)) return std::nullopt;
    return std::stoll(Pq().PQgetvalue(r.get(), 0, 0));
  }

  bool Finish(const Attempt& attempt, std::string& error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Command("BEGIN", error)) return false;
    // The parameters are the attempt's columns followed by its id, so the id's placeholder comes
    // right after them; with ten columns it is $11.
    const int index = AttemptColumnCount() + 1;
    Params p;
    p.AddAll(AttemptRow(attempt));
    p.Add(std::int64_t{attempt.id});
    Result r = Run("UPDATE attempts SET " + AttemptAssignments('$') + " WHERE id = $" + std::to_string(index), p);
    bool ok = Ok(r, PGRES_COMMAND_OK, "record the outcome of attempt " + std::to_string(attempt.id), error);
    // PQcmdTuples gives the affected row count as text, and anything but "1" means no row had that
    // id.
    if (ok && std::string(Pq().PQcmdTuples(r.get())) != "1") {
      error = "attempt " + std::to_string(attempt.id) + " is not in the record store " + Redacted();
      ok = false;
    }
    for (std::size_t i = 0; ok && i < attempt.calibrations.size(); ++i) {
      Params c;
      c.Add(std::int64_t{attempt.id});
      // seq is the calibration's position in the attempt, so List reads them back in the same
      // order.
      c.AddAll(CalibrationRow(static_cast<int>(i), attempt.calibrations[i]));
      r = Run("INSERT INTO calibrations (attempt_id, seq, kind, ok, trim_code, measured, reference, deviation, unit) "
              "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
              c);
      ok = Ok(r, PGRES_COMMAND_OK, "record a calibration", error);
    }
    std::string ignored;
    // The rollback's own error goes to `ignored`, so `error` keeps the reason the write failed.
    if (!ok) {
      Command("ROLLBACK", ignored);
      return false;
    }
    // The attempt update and its calibrations are committed together or not at all.
    return Command("COMMIT", error);
  }

  // Reads the filtered attempts in id order, then all calibrations in attempt and seq order, and
  // joins them in one pass.
  std::optional<std::vector<Attempt>> List(const Filter& filter, std::string& error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FilterSql f = FilterConditions(filter, '$');
    Params p;
    // Filter values go as text parameters, numbered $1 onward as FilterConditions placed them.
    for (const std::string& v : f.params) p.Add(v);
    const Result r = Run("SELECT id, " + std::string(kAttemptColumns) + " FROM attempts" + f.where + " ORDER BY id", p);
    if (!Ok(r, PGRES_TUPLES_OK, "read the records", error)) return std::nullopt;
    std::vector<Attempt> out;
    for (int row = 0; row < Pq().PQntuples(r.get()); ++row) {
      std::string why;
      std::optional<Attempt> a = AttemptFromRow(std::stoll(Pq().PQgetvalue(r.get(), row, 0)), Values(r.get(), row, 1, AttemptColumnCount()), why);
      if (!a) {
        error = "cannot read the records in " + Redacted() + ": " + why;
        return std::nullopt;
      }
      out.push_back(std::move(*a));
    }
    const Result cal = Run(
        "SELECT attempt_id, kind, ok, trim_code, measured, reference, deviation, unit FROM calibrations "
        "ORDER BY attempt_id, seq",
        Params{});
    if (!Ok(cal, PGRES_TUPLES_OK, "read the calibrations", error)) return std::nullopt;
    // Both lists ascend by id, so `at` only moves forward, and calibrations of attempts the filter
    // left out match nothing. For example, with attempts 3 and 7, the rows for attempt 5 move `at`
    // to 7 and are skipped.
    std::size_t at = 0;
    for (int row = 0; row < Pq().PQntuples(cal.get()); ++row) {
      const std::int64_t id = std::stoll(Pq().PQgetvalue(cal.get(), row, 0));
      while (at < out.size() && out[at].id < id) ++at;
      if (at < out.size() && out[at].id == id) {
        std::string why;
        // Columns 1 to 7 are the calibration fields after attempt_id.
        std::optional<Calibration> c = CalibrationFromRow(id, Values(cal.get(), row, 1, 7), why);
        if (!c) {
          error = "cannot read the records in " + Redacted() + ": " + why;
          return std::nullopt;
        }
        out[at].calibrations.push_back(std::move(*c));
      }
    }
    return out;
  }

  std::string Where() const override { return Redacted(); }

 private:
  // Text values as the row readers take them; integers and numbers are read from their text.
  static std::vector<Value> Values(PGresult* r, int row, int from, int count) {
    std::vector<Value> out;
    for (int c = from; c < from + count; ++c) {
      // SQL NULL becomes monostate, which is the null Value.
      if (Pq().PQgetisnull(r, row, c)) {
        out.emplace_back(std::monostate{});
        continue;
      }
      const std::string text = Pq().PQgetvalue(r, row, c);
      const Oid type = Pq().PQftype(r, c);
      // These are PostgreSQL's type OIDs for bigint, integer and double precision; other columns
      // stay as text.
      constexpr Oid kInt8 = 20, kInt4 = 23, kFloat8 = 701;
      if (type == kInt8 || type == kInt4) out.emplace_back(std::int64_t{std::stoll(text)});
      else if (type == kFloat8) out.emplace_back(std::stod(text));
      else out.emplace_back(text);
    }
    return out;
  }

  // A null type array lets the server infer parameter types. Null lengths and formats mean text
  // parameters, and the final 0 asks for text results.
  Result Run(const std::string& sql, const Params& p) {
    const std::vector<const char*> values = p.Pointers();
    return Result(Pq().PQexecParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0));
  }

  bool Ok(const Result& r, ExecStatusType want, const std::string& what, std::string& error) {
    // PQexecParams returns null when it could not send the query at all; that also fails here,
    // with the connection's message.
    if (r && Pq().PQresultStatus(r.get()) == want) return true;
    error = "cannot " + what + " in " + Redacted() + ": " + Pq().PQerrorMessage(m_conn);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
  }

  bool Command(const std::string& sql, std::string& error) {
    return Ok(Run(sql, Params{}), PGRES_COMMAND_OK, "run " + sql, error);
  }

  // The URI without its password, for messages.
  std::string Redacted() const { return RedactedLocation(m_uri); }

  // The whole migration under one advisory lock, so stations starting together cannot both
  // create the tables.
  bool Migrate(std::string& error) {
    // A session advisory lock makes a second station block here until the first one unlocks.
    constexpr const char* kLock = "SELECT pg_advisory_lock(7264831)";
    constexpr const char* kUnlock = "SELECT pg_advisory_unlock(7264831)";
    if (!Ok(Run(kLock, Params{}), PGRES_TUPLES_OK, "lock the schema", error)) return false;
    const bool ok = MigrateLocked(error);
    // The lock is released whether the migration succeeded or failed.
    Run(kUnlock, Params{});
    return ok;
  }

  bool MigrateLocked(std::string& error) {
    if (!Command("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", error)) return false;
    // COALESCE gives 0 for an empty version table, so a new database runs every migration.
    const Result r = Run("SELECT COALESCE(MAX(version), 0) FROM schema_version", Params{});
    if (!Ok(r, PGRES_TUPLES_OK, "read the schema version", error)) return false;
    const int version = std::atoi(Pq().PQgetvalue(r.get(), 0, 0));
    // A schema newer than this program knows is refused rather than used.
    if (version > kSchemaVersion) {
      error = "the record store " + Redacted() + " has schema version " + std::to_string(version) +
              ", newer than this program's " + std::to_string(kSchemaVersion);
      return false;
    }
    for (const Migration& m : kMigrations) {
      // Migrations run in kMigrations' order, and only those above the stored version.
      if (m.version <= version) continue;
      std::string ignored;
      // Each migration and its version row share one transaction, so a failure leaves earlier
      // versions recorded and this one absent.
      if (!Command("BEGIN", error)) return false;
      // libpq runs several statements in one simple query.
      const Result applied(Pq().PQexec(m_conn, MigrationSql(m, "BIGSERIAL PRIMARY KEY").c_str()));
      if (!Ok(applied, PGRES_COMMAND_OK, "create the schema", error) ||
          !Command("INSERT INTO schema_version (version) VALUES (" + std::to_string(m.version) + ")", error)) {
        Command("ROLLBACK", ignored);
        return false;
      }
      if (!Command("COMMIT", error)) return false;
    }
    return true;
  }

  std::string m_uri;
  PGconn* m_conn = nullptr;
  std::mutex m_mutex;
};

}  // namespace

std::unique_ptr<Store> OpenPostgresStore(const std::string& uri, std::string& error) {
  // Loading is tried once per process, so a missing library gives every later open the same stored
  // failure.
  if (!Loaded().api) {
    error = "cannot open the record store " + RedactedLocation(uri) + ": " + Loaded().failure;
    return nullptr;
  }
  auto store = std::make_unique<PostgresStore>(uri);
  // On failure the store is destroyed here, which frees the connection object PQconnectdb
  // returned.
  if (!store->Open(error)) return nullptr;
  return store;
}

}  // namespace torvex::records
