/*
 * Converts attempts and calibrations to and from rows of positional values, for stores that bind
 * and read columns by index. AttemptRow and CalibrationRow emit values in the order of
 * kAttemptColumns and of the calibration column list; AttemptFromRow and CalibrationFromRow read
 * them back through a Reader. The Reader coerces each stored value to its field's type and keeps
 * the first mismatch in a local string. Any mismatch turns the whole row into nullopt with the
 * record and column named, rather than an attempt with zeroed fields. Writers and readers must use
 * the same index order as those column lists.
 */
#include "records/row.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <type_traits>

#include "records/schema.h"

namespace torvex::records {
namespace {

// An empty optional becomes NULL; floating types widen to double and the rest to int64, so a
// uint32 of 4000000000 stays exact.
template <typename T>
Value Optional(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(*v);
  } else {
    return static_cast<std::int64_t>(*v);
  }
}

// Reads one row's values by column. A store written by other hands (another program, a
// hand-made fix) may hold a text where a number belongs, or a number out of its range: the first
// such value is kept in `error` and reads as zero, so the row is refused with its column named.
class Reader {
 public:
  Reader(const std::vector<Value>& row, std::string_view columns, std::string& error)
      : m_row(row), m_columns(columns), m_error(error) {}

  // Any value as text, NULL as the empty string; doubles use %.17g so they read back unchanged,
  // e.g. 0.1 shows as 0.10000000000000001.
  std::string Text(std::size_t i) const {
    const Value& v = m_row.at(i);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    if (const auto* d = std::get_if<double>(&v)) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", *d);
      return buf;
    }
    return {};
  }

  // An int64 is taken as is, a double only when whole and in range, and text only when from_chars
  // consumes all of it, so "12 " or "1.5" is refused. A NULL reads as 0 without error, then meets
  // the same range check.
  std::int64_t Int(std::size_t i, std::int64_t low = std::numeric_limits<std::int64_t>::min(),
                   std::int64_t high = std::numeric_limits<std::int64_t>::max()) {
    const Value& v = m_row.at(i);
    std::int64_t out = 0;
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
      out = *n;
    } else if (const auto* d = std::get_if<double>(&v)) {
      // 2^63 itself is out of range; doubles below it convert exactly.
      if (!(std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)) {
        return Bad(i, "not a whole number");
      }
      out = static_cast<std::int64_t>(*d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
      if (ec != std::errc() || end != s->data() + s->size()) return Bad(i, "not a whole number");
    }
    // Applies to every source type: for example, OptionalU32 given -1 records "out of range" and
    // yields 0.
    if (out < low || out > high) return Bad(i, "out of range");
    return out;
  }

  // Only NULL gives nullopt; a bad value gives 0 with the error kept, and the caller then discards
  // the row.
  std::optional<std::uint32_t> OptionalU32(std::size_t i) {
    if (std::holds_alternative<std::monostate>(m_row.at(i))) return std::nullopt;
    return static_cast<std::uint32_t>(Int(i, 0, std::numeric_limits<std::uint32_t>::max()));
  }

  std::optional<int> OptionalInt(std::size_t i) {
    if (std::holds_alternative<std::monostate>(m_row.at(i))) return std::nullopt;
    return static_cast<int>(Int(i, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }

  // Unlike Int, bad text yields nullopt as well as the error; NULL and any other alternative yield
  // nullopt with no error.
  std::optional<double> OptionalDouble(std::size_t i) {
    const Value& v = m_row.at(i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
    if (const auto* s = std::get_if<std::string>(&v)) {
      double out = 0;
      const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
      if (ec != std::errc() || end != s->data() + s->size()) {
        Bad(i, "not a number");
        return std::nullopt;
      }
      return out;
    }
    return std::nullopt;
  }

 private:
  // Only the first fault is kept. The column name is found by skipping i commas in the list and
  // trimming leading spaces, so i = 3 in kCalibrationColumns gives "measured". The value is cut to
  // 40 characters plus "...". Returning 0 lets Int hand that back directly.
  std::int64_t Bad(std::size_t i, const char* why) {
    if (!m_error.empty()) return 0;
    std::string_view columns = m_columns;
    for (std::size_t skip = 0; skip < i && columns.find(',') != std::string_view::npos; ++skip) {
      columns.remove_prefix(columns.find(',') + 1);
    }
    std::string_view name = columns.substr(0, columns.find(','));
    while (name.starts_with(' ')) name.remove_prefix(1);
    std::string shown = Text(i);
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    m_error = std::string(name) + " holds \"" + shown + "\", " + why;
    return 0;
  }

  const std::vector<Value>& m_row;
  std::string_view m_columns;
  std::string& m_error;
};

// The calibration columns after seq, in the order CalibrationFromRow reads indexes 0 to 6.
constexpr std::string_view kCalibrationColumns = "kind, ok, trim_code, measured, reference, deviation, unit";

}  // namespace

// 22 values, one per kAttemptColumns entry and in the same order. Booleans are stored as 0 and 1,
// and an absent failingStatus as NULL.
std::vector<Value> AttemptRow(const Attempt& a) {
  return {a.kind,
          a.startedAt,
          a.station,
          a.ownerPid,
          a.programmerPath,
          a.programmerSerial,
          a.programmerFirmware,
          std::int64_t{a.hardwareAnswered ? 1 : 0},
          a.chip,
          a.firmwarePath,
          a.firmwareSha256,
          a.shownChecksum,
          Optional(a.uidBatch),
          Optional(a.uidIncrement),
          Optional(a.reportedUid),
          Optional(a.reportedCount),
          a.verdict,
          a.failingStatus ? Value(std::int64_t{*a.failingStatus}) : Value(std::monostate{}),
          a.failingText,
          a.failingGloss,
          a.durationMs,
          a.toolVersion};
}

// Every column is read even after a fault, since Reader only notes the first one; `error` is
// touched only when the row is refused. The id is not part of the row and comes in separately.
std::optional<Attempt> AttemptFromRow(std::int64_t id, const std::vector<Value>& r, std::string& error) {
  std::string why;
  Reader in(r, kAttemptColumns, why);
  Attempt a;
  a.id = id;
  a.kind = in.Text(0);
  a.startedAt = in.Text(1);
  a.station = in.Text(2);
  a.ownerPid = in.Int(3);
  a.programmerPath = in.Text(4);
  a.programmerSerial = in.Text(5);
  a.programmerFirmware = in.Text(6);
  // Any nonzero value counts as answered.
  a.hardwareAnswered = in.Int(7) != 0;
  a.chip = in.Text(8);
  a.firmwarePath = in.Text(9);
  a.firmwareSha256 = in.Text(10);
  a.shownChecksum = in.Text(11);
  a.uidBatch = in.OptionalU32(12);
  a.uidIncrement = in.OptionalU32(13);
  a.reportedUid = in.OptionalU32(14);
  a.reportedCount = in.OptionalU32(15);
  a.verdict = in.Text(16);
  a.failingStatus = in.OptionalInt(17);
  a.failingText = in.Text(18);
  a.failingGloss = in.Text(19);
  a.durationMs = in.Int(20);
  a.toolVersion = in.Text(21);
  if (!why.empty()) {
    error = "record " + std::to_string(id) + ": " + why;
    return std::nullopt;
  }
  return a;
}

// seq comes first, so a store binding these after attempt_id starts at its second placeholder.
std::vector<Value> CalibrationRow(int seq, const Calibration& c) {
  return {std::int64_t{seq}, c.kind,         std::int64_t{c.ok ? 1 : 0}, std::int64_t{c.trimCode},
          Optional(c.measured), Optional(c.reference), Optional(c.deviation), c.unit};
}

// trimCode is checked against int's range before the narrowing cast; attemptId serves only to name
// the record in the error.
std::optional<Calibration> CalibrationFromRow(std::int64_t attemptId, const std::vector<Value>& r, std::string& error) {
  std::string why;
  Reader in(r, kCalibrationColumns, why);
  Calibration c;
  c.kind = in.Text(0);
  c.ok = in.Int(1) != 0;
  c.trimCode = static_cast<int>(in.Int(2, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  c.measured = in.OptionalDouble(3);
  c.reference = in.OptionalDouble(4);
  c.deviation = in.OptionalDouble(5);
  c.unit = in.Text(6);
  if (!why.empty()) {
    error = "a calibration of record " + std::to_string(attemptId) + ": " + why;
    return std::nullopt;
  }
  return c;
}

}  // namespace torvex::records
