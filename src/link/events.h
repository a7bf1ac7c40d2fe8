// Typed events of the receiver, for front doors that need steps and measurements as data rather
// than as log text (machine-readable output, production records). The log lines stay as they are;
// each event carries what its packet's lines said, in numbers where the lines print numbers.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace torvex::link {

// One status packet (header 0x13) the receiver decoded.
struct StepEvent {
  std::uint8_t status = 0;
  // The packet's log lines without their line ends, joined by "\n"; empty when it logs nothing.
  std::string text;
  std::string_view gloss;  // short English description of the status code; see StatusGloss
  bool failure = false;    // the packet fails the chip (it shows the failure face)
  bool pass = false;       // the packet passes the chip (it shows the success face)
  // A version answer's firmware version (0xadc02015 for C0 AD 15 20), so a record can name it.
  std::optional<std::uint32_t> firmwareVersion;
  // What an offline download's answer reports (statuses 0x0F/0x10): the UID and the count.
  std::optional<std::uint32_t> reportedUid;
  std::optional<std::uint32_t> reportedCount;

  bool operator==(const StepEvent&) const = default;
};

// Calibration kinds, each with the unit its log line prints.
namespace calibration_kind {
inline constexpr std::string_view kFastOsc = "fast_osc";  // fast oscillator trim, MHz
inline constexpr std::string_view kSlowOsc = "slow_osc";  // slow oscillator trim, kHz (MHz for some chips)
inline constexpr std::string_view kVoltage = "voltage";   // reference voltage trim, V
inline constexpr std::string_view kBor = "bor";            // brown-out reset level, V; no reference
}  // namespace calibration_kind

inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// One calibration, reference-voltage or brown-out report; one per report the log shows, whether
// it passed or failed. `measured` and `reference` are in `unit`. `deviation` is signed:
// (measured - reference) / reference * 100, in percent; the log line prints its magnitude as
// "delta". Where the line prints "---" or no number, the value is NaN: `measured` when there was
// no count to measure from, `reference` and `deviation` when the chip or job names no target.
struct CalibrationEvent {
  std::string kind;  // one of calibration_kind
  int trimCode = 0;  // the trim as the line prints it ("OSC=0x..", "..._TRIM=0x..")
  double measured = kNoValue;
  double reference = kNoValue;
  double deviation = kNoValue;
  std::string unit;  // "MHz", "kHz" or "V"
  bool ok = true;    // false for the failure reports

  // NaN fields compare equal to NaN: two reports that both lack a value are the same report.
  bool operator==(const CalibrationEvent& other) const {
    auto same = [](double a, double b) { return a == b || (a != a && b != b); };
    return kind == other.kind && trimCode == other.trimCode && same(measured, other.measured) &&
           same(reference, other.reference) && same(deviation, other.deviation) && unit == other.unit &&
           ok == other.ok;
  }
};

// Receives the events of a programmer's receiver thread, each after the log lines it stands for
// went out, in the order of those lines. Calls come from the receiver thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void OnStep(const StepEvent& step) = 0;
  virtual void OnCalibration(const CalibrationEvent& calibration) = 0;
};

inline constexpr std::string_view kUnknownStatusGloss = "unknown status";

// The short English description of a status code; kUnknownStatusGloss for codes the receiver
// does not know.
std::string_view StatusGloss(std::uint8_t status);

}  // namespace torvex::link
