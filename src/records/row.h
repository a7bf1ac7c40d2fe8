// An attempt as the values of its row, for stores that bind and read columns by position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/store.h"

namespace torvex::records {

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// The values of kAttemptColumns, in order.
std::vector<Value> AttemptRow(const Attempt& a);
// An attempt from `id` and the values of kAttemptColumns; nullopt, with the column and value
// in `error`, when a value does not fit its column.
std::optional<Attempt> AttemptFromRow(std::int64_t id, const std::vector<Value>& row, std::string& error);
// The values of one calibration: seq, kind, ok, trim_code, measured, reference, deviation, unit.
std::vector<Value> CalibrationRow(int seq, const Calibration& c);
// The same values without seq; nullopt, as above, for one that does not fit.
std::optional<Calibration> CalibrationFromRow(std::int64_t attemptId, const std::vector<Value>& row, std::string& error);

}  // namespace torvex::records
