// The default record store: one SQLite file in WAL mode. Every write is its own synced
// transaction, so a process killed or a power cut at any moment leaves every confirmed chip
// recorded and at most one attempt in flight.
#include <sqlite3.h>

#include <filesystem>
#include <mutex>

#include "records/backends.h"
#include "records/row.h"
#include "records/schema.h"

namespace torvex::records {
namespace {

// Set on the connection in Open. A statement that finds the file locked keeps retrying for up to
// this long before it fails.
constexpr int kBusyTimeoutMs = 5000;  // another station's writer holds the file

// Owns one prepared statement and finalizes it on destruction. A failed prepare leaves it null
// with the message in `error`, and callers test that through operator bool. Copying is deleted so
// no statement is finalized twice.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& where, const std::string& sql, std::string& error) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &m_stmt, nullptr) != SQLITE_OK) {
      error = "record store " + where + ": " + sqlite3_errmsg(db);
      m_stmt = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return m_stmt != nullptr; }
  sqlite3_stmt* get() const { return m_stmt; }

  // Indexes are 1-based as SQLite requires. Text is bound with SQLITE_TRANSIENT so SQLite copies
  // it, which is needed because callers pass temporaries such as std::string(kInFlight).
  void Bind(int index, const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      sqlite3_bind_int64(m_stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&v)) {
      sqlite3_bind_double(m_stmt, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      sqlite3_bind_text(m_stmt, index, s->c_str(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(m_stmt, index);
    }
  }
  // `first` lets calibration values start at ?2, after attempt_id.
  void BindAll(const std::vector<Value>& values, int first = 1) {
    for (std::size_t i = 0; i < values.size(); ++i) Bind(first + static_cast<int>(i), values[i]);
  }
  // Column indexes are 0-based. Text, and anything else that is not a number or NULL, is read as
  // text, with a null pointer read as "".
  Value Column(int index) const {
    switch (sqlite3_column_type(m_stmt, index)) {
      case SQLITE_INTEGER: return std::int64_t{sqlite3_column_int64(m_stmt, index)};
      case SQLITE_FLOAT: return sqlite3_column_double(m_stmt, index);
      case SQLITE_NULL: return std::monostate{};
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
        return std::string(text != nullptr ? text : "");
      }
    }
  }
  // List calls this with from = 1 to skip the id in column 0.
  std::vector<Value> Columns(int from, int count) const {
    std::vector<Value> out;
    for (int i = from; i < from + count; ++i) out.push_back(Column(i));
    return out;
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

// Every public call takes m_mutex, because Recorder::Sharing hands one store to several recorders;
// a call must not interleave with another's statements or transaction.
class SqliteStore final : public Store {
 public:
  explicit SqliteStore(std::string path) : m_path(std::move(path)) {}
  ~SqliteStore() override { sqlite3_close(m_db); }

  bool Open(bool write, std::string& error) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(m_path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // SQLite returns a handle carrying the message even when opening fails; m_db is null only
      // when it could not be allocated.
      error = "cannot open the record store " + m_path + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
      return false;
    }
    // SQLite opens a write-protected file for reading without a word; the first chip would
    // then find out, after the programmer was opened.
    if (write && sqlite3_db_readonly(m_db, "main") == 1) {
      error = "cannot write the record store " + m_path + ": the file is read-only";
      return false;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // WAL: readers (the statistics view) never block the writer. NORMAL keeps every commit
    // through a process kill; Finish syncs its own (see there).
    if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", error)) return false;
    return Migrate(error);
  }

  // Collects the ids of this station's in-flight rows whose owner `alive` rejects, then updates
  // them once the SELECT is finalized. With three in flight and one owner alive, two are marked
  // and 2 is returned. Any failure returns -1. Each UPDATE commits on its own.
  int MarkInterrupted(const std::string& station, const std::function<bool(std::int64_t)>& alive,
                      std::string& error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::int64_t> dead;
    {
      Statement st(m_db, m_path, "SELECT id, owner_pid FROM attempts WHERE verdict = ?1 AND station = ?2", error);
      if (!st) return -1;
      st.Bind(1, std::string(kInFlight));
      st.Bind(2, station);
      int rc = 0;
      while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        if (!alive(sqlite3_column_int64(st.get(), 1))) dead.push_back(sqlite3_column_int64(st.get(), 0));
      }
      // A busy or broken store must not pass for one with nothing left in flight.
      if (rc != SQLITE_DONE) {
        error = Error("find attempts in flight");
        return -1;
      }
    }
    for (const std::int64_t id : dead) {
      // Requiring the verdict to still be in flight keeps a row finished in the meantime by its
      // owner from being overwritten.
      Statement st(m_db, m_path, "UPDATE attempts SET verdict = ?1 WHERE id = ?2 AND verdict = ?3", error);
      if (!st) return -1;
      st.Bind(1, std::string(kInterrupted));
      st.Bind(2, id);
      st.Bind(3, std::string(kInFlight));
      if (sqlite3_step(st.get()) != SQLITE_DONE) {
        error = Error("mark interrupted attempts");
        return -1;
      }
    }
    return static_cast<int>(dead.size());
  }

  // Inserts the whole row in autocommit at synchronous=NORMAL. The new rowid is the attempt's id,
  // which Recorder keeps and passes back in Finish.
  std::optional<std::int64_t> Begin(const Attempt& attempt, std::string& error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement st(m_db, m_path,
                 "INSERT INTO attempts (" + std::string(kAttemptColumns) + ") VALUES (" + AttemptPlaceholders('?') + ")",
                 error);
    if (!st) return std::nullopt;
    st.BindAll(AttemptRow(attempt));
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
      error = Error("record the attempt");
      return std::nullopt;
    }
    return sqlite3_last_insert_rowid(m_db);
  }

  bool Finish(const Attempt& attempt, std::string& error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The outcome is shown once this returns, so its commit reaches the disk first (a power cut
    // must not take back an OK already seen); the sync takes the in-flight rows before it along.
    // One sync per chip: Begin's row may be lost to a power cut, and then nothing was shown.
    if (!Exec("PRAGMA synchronous=FULL", error)) return false;
    // The mode is set back to NORMAL whether or not the write succeeded, so Begin and
    // MarkInterrupted stay unsynced.
    const bool ok = FinishSynced(attempt, error);
    std::string ignored;
    Exec("PRAGMA synchronous=NORMAL", ignored);
    return ok;
  }

  // The WHERE text and its parameters come from FilterConditions and are bound from ?1. Attempts
  // are read in id order, then all calibrations by attempt_id and seq, merged in one pass.
  // Calibrations of attempts the filter left out are skipped: with ids 3 and 7 listed, rows for 5
  // advance `at` to 7 and are dropped.
  std::optional<std::vector<Attempt>> List(const Filter& filter, std::string& error) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FilterSql f = FilterConditions(filter, '?');
    Statement st(m_db, m_path, "SELECT id, " + std::string(kAttemptColumns) + " FROM attempts" + f.where + " ORDER BY id", error);
    if (!st) return std::nullopt;
    for (std::size_t i = 0; i < f.params.size(); ++i) st.Bind(static_cast<int>(i + 1), f.params[i]);
    std::vector<Attempt> out;
    int rc = 0;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      std::string why;
      // Any unreadable row fails the whole listing, rather than returning a list with that record
      // missing.
      std::optional<Attempt> a = AttemptFromRow(sqlite3_column_int64(st.get(), 0), st.Columns(1, AttemptColumnCount()), why);
      if (!a) {
        error = "cannot read the records in " + m_path + ": " + why;
        return std::nullopt;
      }
      out.push_back(std::move(*a));
    }
    if (rc != SQLITE_DONE) {
      error = Error("read the records");
      return std::nullopt;
    }
    Statement cal(m_db, m_path,
                  "SELECT attempt_id, kind, ok, trim_code, measured, reference, deviation, unit FROM calibrations "
                  "ORDER BY attempt_id, seq",
                  error);
    if (!cal) return std::nullopt;
    std::size_t at = 0;  // both in id order: one pass
    while ((rc = sqlite3_step(cal.get())) == SQLITE_ROW) {
      const std::int64_t id = sqlite3_column_int64(cal.get(), 0);
      while (at < out.size() && out[at].id < id) ++at;
      if (at < out.size() && out[at].id == id) {
        std::string why;
        std::optional<Calibration> c = CalibrationFromRow(id, cal.Columns(1, 7), why);
        if (!c) {
          error = "cannot read the records in " + m_path + ": " + why;
          return std::nullopt;
        }
        out[at].calibrations.push_back(std::move(*c));
      }
    }
    if (rc != SQLITE_DONE) {
      error = Error("read the calibrations");
      return std::nullopt;
    }
    return out;
  }

  std::string Where() const override { return m_path; }

 private:
  // BEGIN IMMEDIATE takes the write lock before the first write. The UPDATE sets every column by
  // id, which is bound at ?23 because there are 22 columns. Any failure rolls back, so neither the
  // outcome nor some of its calibrations remain; COMMIT runs under FULL and syncs.
  bool FinishSynced(const Attempt& attempt, std::string& error) {
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    bool ok = true;
    {
      const int index = AttemptColumnCount() + 1;
      Statement st(m_db, m_path, "UPDATE attempts SET " + AttemptAssignments('?') + " WHERE id = ?" + std::to_string(index), error);
      ok = static_cast<bool>(st);
      if (ok) {
        st.BindAll(AttemptRow(attempt));
        st.Bind(index, std::int64_t{attempt.id});
        if (sqlite3_step(st.get()) != SQLITE_DONE) {
          ok = false;
          error = Error("record the outcome of attempt " + std::to_string(attempt.id));
        } else if (sqlite3_changes(m_db) != 1) {
          ok = false;
          error = "attempt " + std::to_string(attempt.id) + " is not in the record store " + m_path;
        }
      }
    }
    for (std::size_t i = 0; ok && i < attempt.calibrations.size(); ++i) {
      Statement st(m_db, m_path,
                   "INSERT INTO calibrations (attempt_id, seq, kind, ok, trim_code, measured, reference, deviation, "
                   "unit) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                   error);
      ok = static_cast<bool>(st);
      if (!ok) break;
      st.Bind(1, std::int64_t{attempt.id});
      // seq is the calibration's position, 0, 1, 2 and so on. With the (attempt_id, seq) primary
      // key, a second Finish of the same attempt fails here and rolls back.
      st.BindAll(CalibrationRow(static_cast<int>(i), attempt.calibrations[i]), 2);
      ok = sqlite3_step(st.get()) == SQLITE_DONE;
      if (!ok) error = Error("record a calibration");
    }
    std::string ignored;
    if (!ok) {
      Exec("ROLLBACK", ignored);
      return false;
    }
    return Exec("COMMIT", error);
  }

  bool Exec(const std::string& sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = "record store " + m_path + ": " + (message != nullptr ? message : "error");
    sqlite3_free(message);
    return false;
  }

  // Reads the connection's latest message, so it must be called right after the failing call.
  std::string Error(const std::string& what) const {
    return "cannot " + what + " in " + m_path + ": " + sqlite3_errmsg(m_db);
  }

  // Brings the schema up to date in one transaction, so two stations starting together
  // cannot both migrate.
  bool Migrate(std::string& error) {
    if (!Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", error)) return false;
    // The write lock is taken before the version is read. A second station starting at the same
    // time waits for it, up to the busy timeout, and then sees the migrated version.
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    std::string ignored;
    const auto fail = [&] {
      Exec("ROLLBACK", ignored);
      return false;
    };
    std::int64_t version = 0;
    {
      Statement st(m_db, m_path, "SELECT COALESCE(MAX(version), 0) FROM schema_version", error);
      if (!st) return fail();
      if (sqlite3_step(st.get()) != SQLITE_ROW) {
        error = Error("read the schema version");
        return fail();
      }
      // Text sorts above every number in SQLite, so MAX finds any text there.
      if (sqlite3_column_type(st.get(), 0) != SQLITE_INTEGER) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        error = "the record store " + m_path + " has no schema version this program knows (\"" +
                std::string(text != nullptr ? text : "") + "\")";
        return fail();
      }
      version = sqlite3_column_int64(st.get(), 0);
    }
    // A newer store is refused rather than written with rows that miss its later columns.
    if (version > kSchemaVersion) {
      error = "the record store " + m_path + " has schema version " + std::to_string(version) +
              ", newer than this program's " + std::to_string(kSchemaVersion);
      return fail();
    }
    // Applies, in order, each migration above the stored version and records it. A version 1 store
    // runs only migration 2.
    for (const Migration& m : kMigrations) {
      if (m.version <= version) continue;
      // AUTOINCREMENT keeps SQLite from reusing the id of a deleted attempt.
      if (!Exec(MigrationSql(m, "INTEGER PRIMARY KEY AUTOINCREMENT"), error) ||
          !Exec("INSERT INTO schema_version (version) VALUES (" + std::to_string(m.version) + ")", error)) {
        return fail();
      }
    }
    return Exec("COMMIT", error);
  }

  std::string m_path;
  sqlite3* m_db = nullptr;
  std::mutex m_mutex;
};

}  // namespace

// Reports that a SQLite store can be opened in this build.
bool Available() { return true; }

// nullptr with `error` set when Open fails; dropping the store closes any handle it got.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, bool write, std::string& error) {
  auto store = std::make_unique<SqliteStore>(path);
  if (!store->Open(write, error)) return nullptr;
  return store;
}

}  // namespace torvex::records
