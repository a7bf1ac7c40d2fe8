/*
 * Folds attempts into three tables in one pass: calibration rows per chip and calibration kind
 * from every attempt, and, from "program" attempts only, yield rows per chip and firmware hash
 * plus failure counts per chip, status and explanation. The tables are std::maps, so the second
 * pass copies rows out in key order while deriving yields and deviation statistics; failures are
 * then regrouped by count within each chip.
 */
#include "records/stats.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace torvex::records {

Stats Compute(const std::vector<Attempt>& attempts) {
  Stats out;
  std::map<std::tuple<std::string, std::string>, YieldRow> yields;
  std::map<std::tuple<std::string, int, std::string>, int> failures;
  std::map<std::tuple<std::string, std::string>, CalibrationRow> calibrations;
  for (const Attempt& a : attempts) {
    for (const Calibration& c : a.calibrations) {
      CalibrationRow& row = calibrations[{a.chip, c.kind}];
      row.chip = a.chip;
      row.kind = c.kind;
      row.unit = c.unit;
      ++row.count;
      if (!c.ok) ++row.failed;
      ++row.trimCodes[c.trimCode];
      // A missing or non-finite deviation is left out of the statistics, but its report still adds
      // to count and failed.
      if (c.deviation && std::isfinite(*c.deviation)) row.deviations.push_back(*c.deviation);
    }
    if (a.kind != "program") continue;
    // firmwarePath is overwritten on every attempt, so the last one in input order wins.
    YieldRow& y = yields[{a.chip, a.firmwareSha256}];
    y.chip = a.chip;
    y.firmwareSha256 = a.firmwareSha256;
    y.firmwarePath = a.firmwarePath;
    ++y.attempts;
    if (a.verdict == "ok") {
      ++y.ok;
    } else if (a.verdict == "refused") {
      ++y.refused;
    } else if (a.verdict == kInterrupted || a.verdict == kInFlight) {
      ++y.interrupted;
    } else {
      ++y.failed;
    }
    if (a.verdict != "ok" && a.verdict != kInterrupted && a.verdict != kInFlight) {
      // A missing status keys as -1 and an empty gloss falls back to the verdict: a "refused"
      // attempt with neither becomes (chip, -1, "refused").
      ++failures[{a.chip, a.failingStatus.value_or(-1), a.failingGloss.empty() ? a.verdict : a.failingGloss}];
    }
  }
  for (auto& [key, y] : yields) {
    const int decided = y.attempts - y.interrupted;
    // Interrupted attempts leave the denominator: 10 attempts, 2 interrupted and 6 ok give 100*6/8
    // = 75.0; if every attempt was interrupted the yield is 0.
    y.yield = decided > 0 ? 100.0 * y.ok / decided : 0.0;
    out.yields.push_back(y);
  }
  for (const auto& [key, count] : failures) {
    out.failures.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
  }
  // Per chip, the commonest failure first.
  std::stable_sort(out.failures.begin(), out.failures.end(), [](const StepRow& a, const StepRow& b) {
    // Among equal counts, stable_sort keeps the map's status-then-gloss order.
    return a.chip != b.chip ? a.chip < b.chip : a.count > b.count;
  });
  for (auto& [key, row] : calibrations) {
    const std::vector<double>& d = row.deviations;
    if (!d.empty()) {
      double sum = 0.0;
      for (const double v : d) sum += v;
      row.deviationMean = sum / static_cast<double>(d.size());
      double squares = 0.0;
      for (const double v : d) squares += (v - row.deviationMean) * (v - row.deviationMean);
      // Divides by n-1; a single value gives 0.
      row.deviationStdDev = d.size() > 1 ? std::sqrt(squares / static_cast<double>(d.size() - 1)) : 0.0;
      const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
      row.deviationMin = *lo;
      row.deviationMax = *hi;
    }
    out.calibrations.push_back(row);
  }
  return out;
}

}  // namespace torvex::records
