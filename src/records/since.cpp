// What `--since` may say. started_at is local time written as text, so every form becomes the
// local "YYYY-MM-DDTHH:MM:SS" it is compared with; anything else is refused rather than
// compared as text and silently matching nothing.
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "records/store.h"

namespace torvex::records {
namespace {

struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
long long DaysFromCivil(long long y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string Text(const Civil& c) {
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return out;
}

std::optional<Civil> Local(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  if (localtime_s(&tm, &t) != 0) return std::nullopt;
#else
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
#endif
  return Civil{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Reads exactly `digits` digits at `at` within [low, high].
bool Number(std::string_view text, std::size_t& at, std::size_t digits, int low, int high, int& out) {
  if (text.size() < at + digits) return false;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  std::from_chars(text.data() + at, text.data() + at + digits, out);
  at += digits;
  return out >= low && out <= high;
}

bool Take(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "24h", "7d", "2w": an age counted back from now.
std::optional<std::string> Age(std::string_view text, std::time_t now) {
  if (text.size() < 2) return std::nullopt;
  long long unit = 0;
  switch (text.back()) {
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    case 'w': unit = 7 * 86400; break;
    default: return std::nullopt;
  }
  long long count = 0;
  const std::string_view digits = text.substr(0, text.size() - 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // Up to about a century back: beyond that the arithmetic, not the records, would run out.
  if (ec != std::errc() || end != digits.data() + digits.size() || count < 1 || count > 1000000) return std::nullopt;
  const std::optional<Civil> then = Local(now - static_cast<std::time_t>(count * unit));
  return then ? std::optional<std::string>(Text(*then)) : std::nullopt;
}

}  // namespace

std::optional<std::string> SinceBound(std::string_view text, std::time_t now) {
  if (text == "today" || text == "yesterday") {
    std::optional<Civil> day = Local(now);
    if (!day) return std::nullopt;
    day->hour = day->minute = day->second = 0;
    if (text == "yesterday" && --day->day == 0) {
      if (--day->month == 0) {
        day->month = 12;
        --day->year;
      }
      day->day = DaysInMonth(day->year, day->month);
    }
    return Text(*day);
  }
  if (std::optional<std::string> age = Age(text, now)) return age;

  // 2026-12-13, 2026-12-13T06:00, 2026-12-13 06:00:30, each optionally with Z or +01:00.
  Civil c;
  std::size_t at = 0;
  if (!Number(text, at, 4, 1, 9999, c.year) || !Take(text, at, '-') || !Number(text, at, 2, 1, 12, c.month) ||
      !Take(text, at, '-') || !Number(text, at, 2, 1, DaysInMonth(c.year, c.month), c.day)) {
    return std::nullopt;
  }
  if (at == text.size()) return Text(c);
  if (!Take(text, at, 'T') && !Take(text, at, ' ')) return std::nullopt;
  if (!Number(text, at, 2, 0, 23, c.hour) || !Take(text, at, ':') || !Number(text, at, 2, 0, 59, c.minute)) {
    return std::nullopt;
  }
  if (Take(text, at, ':') && !Number(text, at, 2, 0, 59, c.second)) return std::nullopt;
  if (at == text.size()) return Text(c);

  // A zone: the same instant in this station's local time.
  int offset = 0;
  if (!Take(text, at, 'Z')) {
    const bool west = at < text.size() && text[at] == '-';
    if (!Take(text, at, '+') && !Take(text, at, '-')) return std::nullopt;
    int hours = 0, minutes = 0;
    if (!Number(text, at, 2, 0, 23, hours)) return std::nullopt;
    Take(text, at, ':');
    if (!Number(text, at, 2, 0, 59, minutes)) return std::nullopt;
    offset = (west ? -1 : 1) * (hours * 3600 + minutes * 60);
  }
  if (at != text.size()) return std::nullopt;
  const long long utc = DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second - offset;
  const std::optional<Civil> local = Local(static_cast<std::time_t>(utc));
  return local ? std::optional<std::string>(Text(*local)) : std::nullopt;
}

}  // namespace torvex::records
