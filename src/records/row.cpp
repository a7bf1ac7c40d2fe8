#include "records/row.h"

namespace torvex::records {
namespace {

template <typename T>
Value Optional(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(*v);
  } else {
    return static_cast<std::int64_t>(*v);
  }
}

std::string Text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  return {};
}

std::int64_t Int(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return std::stoll(*s);
  return 0;
}

std::optional<std::uint32_t> OptionalU32(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return static_cast<std::uint32_t>(Int(v));
}

std::optional<double> OptionalDouble(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&v)) return std::stod(*s);
  return std::nullopt;
}

}  // namespace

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
          a.durationMs};
}

Attempt AttemptFromRow(std::int64_t id, const std::vector<Value>& r) {
  Attempt a;
  a.id = id;
  a.kind = Text(r.at(0));
  a.startedAt = Text(r.at(1));
  a.station = Text(r.at(2));
  a.ownerPid = Int(r.at(3));
  a.programmerPath = Text(r.at(4));
  a.programmerSerial = Text(r.at(5));
  a.programmerFirmware = Text(r.at(6));
  a.hardwareAnswered = Int(r.at(7)) != 0;
  a.chip = Text(r.at(8));
  a.firmwarePath = Text(r.at(9));
  a.firmwareSha256 = Text(r.at(10));
  a.shownChecksum = Text(r.at(11));
  a.uidBatch = OptionalU32(r.at(12));
  a.uidIncrement = OptionalU32(r.at(13));
  a.reportedUid = OptionalU32(r.at(14));
  a.reportedCount = OptionalU32(r.at(15));
  a.verdict = Text(r.at(16));
  if (!std::holds_alternative<std::monostate>(r.at(17))) a.failingStatus = static_cast<int>(Int(r.at(17)));
  a.failingText = Text(r.at(18));
  a.failingGloss = Text(r.at(19));
  a.durationMs = Int(r.at(20));
  return a;
}

std::vector<Value> CalibrationRow(int seq, const Calibration& c) {
  return {std::int64_t{seq}, c.kind,         std::int64_t{c.ok ? 1 : 0}, std::int64_t{c.trimCode},
          Optional(c.measured), Optional(c.reference), Optional(c.deviation), c.unit};
}

Calibration CalibrationFromRow(const std::vector<Value>& r) {
  Calibration c;
  c.kind = Text(r.at(0));
  c.ok = Int(r.at(1)) != 0;
  c.trimCode = static_cast<int>(Int(r.at(2)));
  c.measured = OptionalDouble(r.at(3));
  c.reference = OptionalDouble(r.at(4));
  c.deviation = OptionalDouble(r.at(5));
  c.unit = Text(r.at(6));
  return c;
}

}  // namespace torvex::records
