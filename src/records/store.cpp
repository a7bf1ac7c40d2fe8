#include "records/store.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "records/backends.h"

namespace torvex::records {

namespace {

// Whatever a store says reaches logs and terminals; none of it may carry the password.
class Redacting final : public Store {
 public:
  // m_where stays unredacted so that RedactedMessage can find the location and its password inside
  // error texts.
  Redacting(std::unique_ptr<Store> inner, std::string where) : m_inner(std::move(inner)), m_where(std::move(where)) {}

  int MarkInterrupted(const std::string& station, const std::function<bool(std::int64_t)>& alive,
                      std::string& error) override {
    // Each forwarding method redacts only on its failure result (-1, nullopt or false); on success
    // the error string is passed back untouched.
    const int marked = m_inner->MarkInterrupted(station, alive, error);
    if (marked < 0) Redact(error);
    return marked;
  }
  std::optional<std::int64_t> Begin(const Attempt& attempt, std::string& error) override {
    std::optional<std::int64_t> id = m_inner->Begin(attempt, error);
    if (!id) Redact(error);
    return id;
  }
  bool Finish(const Attempt& attempt, std::string& error) override {
    const bool ok = m_inner->Finish(attempt, error);
    if (!ok) Redact(error);
    return ok;
  }
  std::optional<std::vector<Attempt>> List(const Filter& filter, std::string& error) override {
    std::optional<std::vector<Attempt>> list = m_inner->List(filter, error);
    if (!list) Redact(error);
    return list;
  }
  std::string Where() const override { return RedactedLocation(m_where); }

 private:
  void Redact(std::string& error) const { error = RedactedMessage(std::move(error), m_where); }

  std::unique_ptr<Store> m_inner;
  std::string m_where;
};

std::unique_ptr<Store> Open(const std::string& where, bool write, std::string& error) {
  std::unique_ptr<Store> store;
  if (where.starts_with("postgresql://") || where.starts_with("postgres://")) {
    store = OpenPostgresStore(where, error);
  } else if (where.empty()) {
    error = "no record store given";
  } else {
    store = OpenSqliteStore(where, write, error);
  }
  if (!store) {
    // Redacted here too, because an error from a store that failed to open may quote the location.
    error = RedactedMessage(std::move(error), where);
    return nullptr;
  }
  return std::make_unique<Redacting>(std::move(store), where);
}

}  // namespace

// Writing requested; only the SQLite opener receives the flag.
std::unique_ptr<Store> OpenStore(const std::string& where, std::string& error) { return Open(where, true, error); }

std::unique_ptr<Store> OpenStoreToRead(const std::string& where, std::string& error) {
  return Open(where, false, error);
}

std::string DefaultStorePath() {
  std::filesystem::path base;
  // XDG_DATA_HOME counts only when absolute; an unset, empty or relative value falls through to
  // HOME, then to the working directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = std::filesystem::current_path();
  }
  // With HOME=/home/op and no XDG_DATA_HOME: /home/op/.local/share/torvex/records.sqlite.
  return (base / "torvex" / "records.sqlite").string();
}

std::string NowIso8601() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  std::array<char, 40> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S%z", &local);
  // "+0100" -> "+01:00", as ISO 8601's extended format writes the offset.
  std::string out = text.data();
  // The colon goes before the last two characters, so "+0100" becomes "+01:00"; the size check
  // leaves shorter strings alone.
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

std::string StationName() {
  std::array<char, 256> name{};
#ifdef _WIN32
  DWORD size = static_cast<DWORD>(name.size() - 1);
  if (GetComputerNameA(name.data(), &size) == 0) return "unknown";
#else
  // Passing one byte less than the buffer keeps its last zeroed byte as a terminator even if the
  // name is truncated.
  if (::gethostname(name.data(), name.size() - 1) != 0) return "unknown";
#endif
  return name.data();
}

bool ProcessAlive(std::int64_t pid) {
  // Zero and negative values are refused because kill treats them as process groups, not a single
  // process.
  if (pid <= 0) return false;
#ifdef _WIN32
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied means the process exists under another user, so it counts as alive; any other
  // failure counts as gone.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
#else
  // Signal 0 only checks existence; EPERM means the process exists but may not be signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// Placeholders are numbered in the order values are added. With since and chip set and '$', where
// is " WHERE started_at >= $1 AND chip = $2" and params holds {since, chip}.
FilterSql FilterConditions(const Filter& filter, char placeholder) {
  FilterSql out;
  std::string conditions;
  const auto add = [&](const std::string& condition, const std::string& value) {
    out.params.push_back(value);
    std::string c = condition;
    // Replaces the one '@' that each condition template holds.
    c.replace(c.find('@'), 1, std::string(1, placeholder) + std::to_string(out.params.size()));
    conditions += (conditions.empty() ? "" : " AND ") + c;
  };
  if (!filter.since.empty()) add("started_at >= @", filter.since);
  if (!filter.chip.empty()) add("chip = @", filter.chip);
  // Verdict tests are literal SQL with no parameter; "failed" takes everything but ok and
  // in_flight, so interrupted attempts count as failed, and any other verdict adds no condition.
  if (filter.verdict == "ok") conditions += std::string(conditions.empty() ? "" : " AND ") + "verdict = 'ok'";
  if (filter.verdict == "failed") {
    conditions += std::string(conditions.empty() ? "" : " AND ") + "verdict NOT IN ('ok', 'in_flight')";
  }
  if (!conditions.empty()) out.where = " WHERE " + conditions;
  return out;
}

}  // namespace torvex::records
