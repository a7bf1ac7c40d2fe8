// An attempt as the values of its row, for stores that bind and read columns by position.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "records/store.h"

namespace torvex::records {

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// The values of kAttemptColumns, in order.
std::vector<Value> AttemptRow(const Attempt& a);
// An attempt from `id` and the values of kAttemptColumns.
Attempt AttemptFromRow(std::int64_t id, const std::vector<Value>& row);
// The values of one calibration: seq, kind, ok, trim_code, measured, reference, deviation, unit.
std::vector<Value> CalibrationRow(int seq, const Calibration& c);
Calibration CalibrationFromRow(const std::vector<Value>& row);  // the same values without seq

}  // namespace torvex::records
