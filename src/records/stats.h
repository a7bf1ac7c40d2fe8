// What a shift's records say: yield per chip and firmware, failures by step, and how the
// calibration trims and deviations are spread per chip.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "records/store.h"

namespace torvex::records {

struct YieldRow {
  std::string chip;
  std::string firmwareSha256;
  std::string firmwarePath;  // the last path the firmware was programmed from
  int attempts = 0;
  int ok = 0;
  int failed = 0;       // failed, no_answer, link_lost
  int refused = 0;
  int interrupted = 0;  // in flight when a run was killed
  double yield = 0.0;   // ok / (attempts - interrupted), percent
};

struct StepRow {
  std::string chip;
  int status = -1;  // -1: no programmer step said why
  std::string gloss;
  int count = 0;
};

struct CalibrationRow {
  std::string chip;
  std::string kind;
  std::string unit;
  int count = 0;
  int failed = 0;
  std::map<int, int> trimCodes;  // trim code -> how many
  std::vector<double> deviations;  // percent, the reports that had one
  double deviationMean = 0.0;
  double deviationStdDev = 0.0;
  double deviationMin = 0.0;
  double deviationMax = 0.0;
};

struct Stats {
  std::vector<YieldRow> yields;
  std::vector<StepRow> failures;
  std::vector<CalibrationRow> calibrations;
};

// Attempts of kind "program" make the yield and the failures; calibrations come from all.
Stats Compute(const std::vector<Attempt>& attempts);

}  // namespace torvex::records
