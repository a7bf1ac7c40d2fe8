// The records schema, shared by the SQLite and PostgreSQL stores. Each migration takes the
// schema from the version before it to its own; "{ID}" is the backend's auto-numbered key.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace torvex::records {

struct Migration {
  int version;
  std::string_view sql;  // statements separated by ";"
};

inline constexpr Migration kMigrations[] = {
    {1,
     "CREATE TABLE attempts ("
     " id {ID},"
     " kind TEXT NOT NULL,"
     " started_at TEXT NOT NULL,"
     " station TEXT NOT NULL,"
     " owner_pid BIGINT NOT NULL,"
     " programmer_path TEXT NOT NULL,"
     " programmer_serial TEXT NOT NULL,"
     " programmer_firmware TEXT NOT NULL,"
     " hardware_answered INTEGER NOT NULL,"
     " chip TEXT NOT NULL,"
     " firmware_path TEXT NOT NULL,"
     " firmware_sha256 TEXT NOT NULL,"
     " shown_checksum TEXT NOT NULL,"
     " uid_batch BIGINT,"
     " uid_increment BIGINT,"
     " reported_uid BIGINT,"
     " reported_count BIGINT,"
     " verdict TEXT NOT NULL,"
     " failing_status INTEGER,"
     " failing_text TEXT NOT NULL,"
     " failing_gloss TEXT NOT NULL,"
     " duration_ms BIGINT NOT NULL);"
     "CREATE INDEX attempts_started ON attempts(started_at);"
     "CREATE INDEX attempts_chip ON attempts(chip);"
     "CREATE INDEX attempts_verdict ON attempts(verdict);"
     "CREATE TABLE calibrations ("
     " attempt_id BIGINT NOT NULL REFERENCES attempts(id) ON DELETE CASCADE,"
     " seq INTEGER NOT NULL,"
     " kind TEXT NOT NULL,"
     " ok INTEGER NOT NULL,"
     " trim_code INTEGER NOT NULL,"
     " measured DOUBLE PRECISION,"
     " reference DOUBLE PRECISION,"
     " deviation DOUBLE PRECISION,"
     " unit TEXT NOT NULL,"
     " PRIMARY KEY (attempt_id, seq))"},
    // The program version that wrote each record; rows from before it have none.
    {2, "ALTER TABLE attempts ADD COLUMN tool_version TEXT NOT NULL DEFAULT ''"},
};

// The statements of a migration with the key type filled in.
inline std::string MigrationSql(const Migration& m, std::string_view idType) {
  std::string sql(m.sql);
  for (std::size_t at = sql.find("{ID}"); at != std::string::npos; at = sql.find("{ID}", at)) {
    sql.replace(at, 4, idType);
  }
  return sql;
}

// The columns of `attempts` after id, in the order the stores bind them.
inline constexpr std::string_view kAttemptColumns =
    "kind, started_at, station, owner_pid, programmer_path, programmer_serial, programmer_firmware, hardware_answered, chip, "
    "firmware_path, firmware_sha256, shown_checksum, uid_batch, uid_increment, reported_uid, reported_count, verdict, "
    "failing_status, failing_text, failing_gloss, duration_ms, tool_version";

inline int AttemptColumnCount() {
  int n = 1;
  for (const char c : kAttemptColumns) n += c == ',' ? 1 : 0;
  return n;
}

// "?1, ?2, ..." or "$1, $2, ..." for the attempt columns.
inline std::string AttemptPlaceholders(char mark) {
  std::string out;
  for (int i = 1; i <= AttemptColumnCount(); ++i) out += (i > 1 ? ", " : "") + std::string(1, mark) + std::to_string(i);
  return out;
}

// "kind = ?1, started_at = ?2, ..." for an UPDATE of every attempt column; the next number is
// AttemptColumnCount() + 1.
inline std::string AttemptAssignments(char mark) {
  std::string out;
  std::string_view columns = kAttemptColumns;
  for (int index = 1; !columns.empty(); ++index) {
    const std::size_t comma = columns.find(',');
    std::string_view name = columns.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    out += (index > 1 ? ", " : "") + std::string(name) + " = " + std::string(1, mark) + std::to_string(index);
    if (comma == std::string_view::npos) break;
    columns.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace torvex::records
