// Calibration, reference-voltage, brown-out and OTP position reports. The programmer sends raw
// counts and trim codes; how they read depends on the chip model, so each report looks the
// selected model up in one behaviour table and runs the scheme that row names.
// Internal to the status decoder.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "link/status_decoder.h"

namespace torvex::link::calibration {

enum class Osc : std::uint8_t { None, T, W, C, D };
enum class Slow : std::uint8_t { None, S1, S2, S3, F3, S4, S5, S6, F6 };
enum class Voltage : std::uint8_t { N, P, D };
enum class Bor : std::uint8_t { None, V1P3, V1P0 };
// Where the chip and the image keep the OTP position, and which texts the checks use.
enum class Position : std::uint8_t { None, K2Big, K2Small, M6Small };

struct ChipBehaviour {
  std::string_view model;
  bool initAnswer;  // status 0x00/0x68 also tells the sender the chip is ready
  Osc oscOk;
  Osc oscFail;
  Voltage voltage;
  Slow slowOk;
  Slow slowFail;
  Bor bor;
  Position position;
};

// Every model with a behaviour of its own; any other model code gets DefaultBehaviour().
std::span<const ChipBehaviour> ChipBehaviours();
const ChipBehaviour* FindBehaviour(std::string_view model);
const ChipBehaviour& BehaviourOf(std::string_view model);  // FindBehaviour or the default
const ChipBehaviour& DefaultBehaviour();

// Target counts (units of 3200 Hz) by the job's frequency index.
inline constexpr int kFrequencyCounts[] = {2500, 3125, 3456, 3750, 4237, 5000, 6250, 6912, 7500};

enum class VoltageReport : std::uint8_t { Low, High, BandGapError, TrimError };  // 0x28, 0x29, 0x33, 0x34
enum class PositionReport : std::uint8_t { Check3A, Check1E, Check1F, Check20 };

// Each appends its lines (nothing for a chip whose table cell is empty); the oscillator, voltage
// and brown-out reports follow each measurement's lines with its calibration event.
void OscCalibrated(const DecoderInput& in, Effects& out);
void OscFailed(const DecoderInput& in, Effects& out);
void SlowCalibrated(const DecoderInput& in, Effects& out);
void SlowFailed(const DecoderInput& in, Effects& out);
void VoltageLines(const DecoderInput& in, VoltageReport report, Effects& out);
void BrownOut(const DecoderInput& in, Effects& out);
void PositionCheck(const DecoderInput& in, PositionReport report, Effects& out);

// A printf-formatted line of the given kind, in the current language: `source` is the Chinese
// text the catalog knows it by.
void AppendLine(Effects& out, EffectKind kind, const char* source, ...);

}  // namespace torvex::link::calibration
