/*
 * Turns the programmer's calibration and OTP-position reports into log lines and calibration
 * events, choosing how to read each report from a table of behaviours per model code. Each public
 * entry point looks up the selected model with BehaviourOf, which falls back to a row that reports
 * nothing, then takes a scheme from that row: which packet bytes hold the trim and the count, how
 * a count becomes a frequency or voltage, and which lines to print. A Reading carries the measured
 * value, its reference and the deviation, with NaN where one cannot be formed, and the printed
 * line and the event are built from the same Reading. Lines are formatted from their Chinese
 * source through lang::Tr by AppendLine, and all output is appended to the caller's Effects in
 * order. TrimSteps reads the same table to count the trimming steps a verdict timeout allows for.
 */
#include "link/calibration.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

#include "lang/lang.h"

namespace torvex::link::calibration {
namespace {

// One row per model code; variants that read reports alike still get their own row so the
// lookup stays a plain match on the selected model.
constexpr ChipBehaviour kChips[] = {
    // model     init   osc ok   osc fail   voltage       slow ok     slow fail   BOR        position
    {"K2A1",     false, Osc::None, Osc::None, Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::None},
    {"K2B4",     false, Osc::T,    Osc::T,    Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::K2Small},
    {"K2C7",     false, Osc::T,    Osc::None, Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::K2Big},
    {"K2D3",     false, Osc::W,    Osc::W,    Voltage::N, Slow::S1,   Slow::S1,   Bor::V1P3, Position::None},
    {"K2E8",     false, Osc::W,    Osc::W,    Voltage::P, Slow::S3,   Slow::F3,   Bor::V1P3, Position::None},
    {"K2F5",     false, Osc::W,    Osc::W,    Voltage::P, Slow::S3,   Slow::F3,   Bor::V1P3, Position::None},
    {"L5Q80",    false, Osc::W,    Osc::W,    Voltage::P, Slow::S3,   Slow::F3,   Bor::V1P3, Position::None},
    {"N3W14",    false, Osc::W,    Osc::W,    Voltage::P, Slow::S3,   Slow::F3,   Bor::V1P3, Position::None},
    {"N3W14E",   false, Osc::W,    Osc::W,    Voltage::P, Slow::S3,   Slow::F3,   Bor::V1P3, Position::None},
    {"N3W14V2",  false, Osc::W,    Osc::W,    Voltage::P, Slow::S3,   Slow::F3,   Bor::V1P3, Position::None},
    {"N3W14V20", false, Osc::W,    Osc::W,    Voltage::P, Slow::S3,   Slow::F3,   Bor::V1P3, Position::None},
    {"N3W27",    false, Osc::W,    Osc::W,    Voltage::P, Slow::S3,   Slow::F3,   Bor::V1P3, Position::None},
    {"F2N31",    false, Osc::W,    Osc::W,    Voltage::P, Slow::S3,   Slow::F3,   Bor::V1P3, Position::None},
    {"P8J03",    false, Osc::W,    Osc::W,    Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::None},
    {"P8J06",    false, Osc::W,    Osc::W,    Voltage::N, Slow::S2,   Slow::S2,   Bor::V1P0, Position::None},
    {"F2N47",    true,  Osc::D,    Osc::None, Voltage::D, Slow::S6,   Slow::F6,   Bor::V1P3, Position::None},
    {"Q4T23",    true,  Osc::D,    Osc::None, Voltage::D, Slow::S6,   Slow::F6,   Bor::V1P3, Position::None},
    {"Q4T23A",   true,  Osc::D,    Osc::None, Voltage::D, Slow::S6,   Slow::F6,   Bor::V1P3, Position::None},
    {"Q4T23B",   true,  Osc::D,    Osc::None, Voltage::D, Slow::S6,   Slow::F6,   Bor::V1P3, Position::None},
    {"Q4T23C",   true,  Osc::D,    Osc::None, Voltage::D, Slow::S6,   Slow::F6,   Bor::V1P3, Position::None},
    {"Q4TZ91",   true,  Osc::D,    Osc::None, Voltage::D, Slow::S6,   Slow::F6,   Bor::V1P3, Position::None},
    {"M6A2",     false, Osc::C,    Osc::None, Voltage::N, Slow::S4,   Slow::S4,   Bor::V1P3, Position::M6Small},
    {"M6B5",     true,  Osc::C,    Osc::None, Voltage::N, Slow::S5,   Slow::S5,   Bor::V1P3, Position::None},
    {"M6C1",     true,  Osc::C,    Osc::None, Voltage::N, Slow::S5,   Slow::S5,   Bor::V1P3, Position::None},
    {"Q4T11",    true,  Osc::C,    Osc::None, Voltage::N, Slow::S5,   Slow::S5,   Bor::V1P3, Position::None},
    {"Q4T35",    true,  Osc::C,    Osc::None, Voltage::N, Slow::S5,   Slow::S5,   Bor::V1P3, Position::None},
    {"Q4T58",    true,  Osc::C,    Osc::None, Voltage::N, Slow::S5,   Slow::S5,   Bor::V1P3, Position::None},
    {"R7G04",    true,  Osc::C,    Osc::None, Voltage::N, Slow::S5,   Slow::S5,   Bor::V1P3, Position::None},
    {"R7G08",    true,  Osc::C,    Osc::None, Voltage::N, Slow::S5,   Slow::None, Bor::V1P3, Position::None},
    {"M6D9",     true,  Osc::None, Osc::None, Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::None},
    {"Q4T007",   false, Osc::None, Osc::None, Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::None},
    {"Q4T69",    false, Osc::None, Osc::None, Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::None},
    {"Q4T69B",   false, Osc::None, Osc::None, Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::None},
    {"Q4T82",    false, Osc::None, Osc::None, Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::None},
    {"Q4T82C",   false, Osc::None, Osc::None, Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::None},
    {"S5V2",     false, Osc::None, Osc::None, Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::None},
    {"S5V2_IN",  false, Osc::None, Osc::None, Voltage::N, Slow::None, Slow::None, Bor::V1P3, Position::None},
};

// Q4TZ9X and models we do not know report nothing of their own.
constexpr ChipBehaviour kDefault{"", false, Osc::None, Osc::None, Voltage::N, Slow::None, Slow::None, Bor::None,
                                 Position::None};

// Packet fields the reports read.
unsigned Trim8(const Packet& p) { return p[3]; }
// Ten-bit trim: p[3] gives the high eight bits and the top two bits of p[4] the low two; p[3]=0x12
// and p[4]=0xC0 give 72+3 = 75.
unsigned Trim10(const Packet& p) { return p[3] * 4U + (p[4] >> 6U); }
unsigned C16(const Packet& p) { return p[4] * 256U + p[5]; }
// The C16 bytes with p[4]'s top two bits dropped, since Trim10 takes those; p[4]=0xC1 and
// p[5]=0x40 give 1*256+64 = 320.
unsigned C14(const Packet& p) { return (p[4] & 0x3FU) * 256U + p[5]; }
int Elapsed(const DecoderInput& in) { return static_cast<int>(in.elapsedMs); }

// Marks a number a report cannot give; AppendFrequency and Widen test for it with isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Signed for the event; the lines print its magnitude.
float Deviation(float value, float reference) { return (value - reference) / reference * 100.0f; }

// One report's numbers, NaN where its line prints "---" or none.
struct Reading {
  float measured = kNaN;
  float reference = kNaN;
  float deviation = kNaN;
};

// The deviation is worked from the two values stored beside it, so the line and the event agree;
// every reference passed in here is nonzero.
Reading Against(float measured, float reference) { return {measured, reference, Deviation(measured, reference)}; }

// The measurement line in one unit; the last two forms stand in where a number would be
// meaningless (no reference known, or a zero count to divide by).
struct FreqLine {
  const char* line;
  const char* noReference;
  const char* noCount;  // plain text, not a format
  std::string_view unit;
};
// The format lines write %% for a literal percent sign; noCount writes a single % because
// AppendPlain hands it on unformatted.
constexpr FreqLine kMHz{"OSC FREQ=%1.4fMHz, delta=%1.4f%%", "OSC FREQ=%1.4fMHz, delta=---%%",
                        "OSC FREQ=---MHz, delta=---%", "MHz"};
constexpr FreqLine kKHz{"OSC FREQ=%1.4fKHz, delta=%1.4f%%", "OSC FREQ=%1.4fKHz, delta=---%%",
                        "OSC FREQ=---KHz, delta=---%", "kHz"};
constexpr std::string_view kVolts = "V";

// Pushes the text as it stands, without lang::Tr and without printf formatting.
void AppendPlain(Effects& out, const char* text) { out.push_back(Effect{EffectKind::Log, 0, text, {}, {}}); }

void AppendFrequency(Effects& out, const FreqLine& unit, const Reading& r) {
  // A missing measurement is checked first: with no count only the dashes line goes out; with a
  // count but no reference the frequency prints and the delta shows dashes.
  if (std::isnan(r.measured)) return AppendPlain(out, unit.noCount);
  if (std::isnan(r.reference)) return AppendLine(out, EffectKind::Log, unit.noReference, static_cast<double>(r.measured));
  AppendLine(out, EffectKind::Log, unit.line, static_cast<double>(r.measured),
             static_cast<double>(std::fabs(r.deviation)));
}

// The float a line printed, as the double with the same shortest digits: 1.3f becomes 1.3, not
// 1.2999999523, so a reader of the event sees the number the line shows.
double Widen(float value) {
  // NaN becomes kNoValue instead of going through the digit round trip.
  if (std::isnan(value)) return kNoValue;
  char digits[32];
  // to_chars without a precision writes the shortest text that reads back as the same float; if
  // from_chars cannot parse it, widened keeps the plain promotion of the float.
  const auto printed = std::to_chars(std::begin(digits), std::end(digits), value);
  double widened = value;
  std::from_chars(std::begin(digits), printed.ptr, widened);
  return widened;
}

void AppendEvent(Effects& out, std::string_view kind, unsigned trim, const Reading& r, std::string_view unit, bool ok) {
  // Every number goes through Widen, so a NaN field of the Reading reaches the event as kNoValue.
  CalibrationEvent event{std::string(kind), static_cast<int>(trim), Widen(r.measured), Widen(r.reference),
                         Widen(r.deviation),  std::string(unit),     ok};
  out.push_back(Effect{EffectKind::Calibration, 0, {}, {}, {}, std::move(event)});
}

// Fast oscillator ------------------------------------------------------------------------------

constexpr const char* kOscOkHead8 = "OSC 校准成功!  OSC=0x%02x, %dms\n";
constexpr const char* kOscOkHead10 = "OSC 校准成功!  OSC=0x%03x, %dms\n";
constexpr const char* kOscFailHead = "OSC 校准失败! OSC=0x%02x, %dms\n";

// Only Osc::W packs a ten-bit trim; the other schemes read the single byte p[3].
bool UsesTrim10(Osc scheme) { return scheme == Osc::W; }

// In MHz. Deviations are worked in the unit each scheme counts in, as the lines always were.
Reading FastReading(const DecoderInput& in, Osc scheme) {
  // in.packet must point at the report's packet; it is dereferenced unchecked here and in every
  // report below.
  const Packet& p = *in.packet;
  switch (scheme) {
    case Osc::None:
      break;
    case Osc::T:
    case Osc::C: {
      // The count is taken over a 3200 Hz gate; the job's frequency index names the target.
      const float f = static_cast<float>(C16(p)) * 3200.0f;
      // An index outside kFrequencyCounts leaves the reference unknown, so the line prints the
      // frequency with dashes for delta.
      if (in.freqIndex < 0 || in.freqIndex >= static_cast<int>(std::size(kFrequencyCounts))) {
        return {f / 1e6f, kNaN, kNaN};
      }
      const float reference = static_cast<float>(kFrequencyCounts[in.freqIndex]) * 3200.0f;
      return {f / 1e6f, reference / 1e6f, Deviation(f, reference)};
    }
    case Osc::W: {
      const unsigned count = C14(p);
      // A zero count would divide by zero; the reading then has a reference but no value, which
      // AppendFrequency prints as the dashes line.
      if (count == 0) return {kNaN, 16.0f, kNaN};
      const float c = static_cast<float>(count);
      // Count 8000 gives 16*8000/8000 = 16 MHz and 0%; count 7900 gives 16.2025 MHz and
      // (8000/7900-1)*100 = 1.2658%.
      return {16.0f * 8000.0f / c, 16.0f, (8000.0f / c - 1.0f) * 100.0f};
    }
    case Osc::D: {
      const unsigned count = C16(p);
      if (count == 0) return {kNaN, 16.0f, kNaN};
      // Count 8000 gives 1.28e11/8000 = 1.6e7 Hz, shown as 16 MHz with 0% against 16e6 Hz.
      const float f = 1.28e11f / static_cast<float>(count);
      return {f / 1e6f, 16.0f, Deviation(f, 16e6f)};
    }
  }
  // Reached only for Osc::None, which OscReport has already turned away; all three fields stay
  // NaN.
  return {};
}

void OscReport(const DecoderInput& in, Osc scheme, bool ok, Effects& out) {
  // A model whose row has no scheme for this outcome logs nothing and emits no event; K2C7, for
  // one, reports oscillator successes but not failures.
  if (scheme == Osc::None) return;
  const Packet& p = *in.packet;
  const unsigned trim = UsesTrim10(scheme) ? Trim10(p) : Trim8(p);
  // Only the success head widens to three hex digits for a ten-bit trim; the failure head's %02x
  // is a minimum width and still prints every digit.
  const char* head = !ok ? kOscFailHead : UsesTrim10(scheme) ? kOscOkHead10 : kOscOkHead8;
  // Output order is fixed: the head line, then the frequency line, then the event.
  AppendLine(out, EffectKind::Log, head, trim, Elapsed(in));
  const Reading reading = FastReading(in, scheme);
  AppendFrequency(out, kMHz, reading);
  AppendEvent(out, calibration_kind::kFastOsc, trim, reading, kMHz.unit, ok);
}

// Slow oscillator ------------------------------------------------------------------------------

enum class Count : std::uint8_t { C14, C16 };

// f = numerator / count / scale, against reference, in the unit of `unit`.
struct SlowScheme {
  const char* okHead;    // nullptr: the scheme only reads failures
  const char* failHead;  // nullptr: the scheme only reads successes
  float numerator;
  Count count;
  float scale;
  float reference;
  const FreqLine* unit;
  const char* failTail;  // closing line of a failure report, or nullptr
};

constexpr const char* kSlowOk = "SLOW OSC 校准成功! OSC=0x%02x, %dms\n";
constexpr const char* kSlowFail = "SLOW OSC 校准失败! OSC=0x%02x, %dms\n";
constexpr const char* kSlowPlain = "SLOW OSC 校准! OSC=0x%02x, %dms\n";

// Indexed by Slow. F6 measures the same 20.48 GHz-based count as S6, in kHz because its line
// says KHz, against the same 1.024 MHz target.
constexpr SlowScheme kSlowSchemes[] = {
    /* None */ {nullptr, nullptr, 0.0f, Count::C14, 1.0f, 1.0f, &kKHz, nullptr},
    /* S1 */ {kSlowOk, kSlowFail, 256000.0f, Count::C14, 1.0f, 256.0f, &kKHz, nullptr},
    /* S2 */ {kSlowOk, kSlowFail, 512000.0f, Count::C14, 1.0f, 256.0f, &kKHz, nullptr},
    /* S3 */ {kSlowOk, nullptr, 16384000.0f, Count::C16, 1.0f, 1024.0f, &kKHz, nullptr},
    /* F3 */ {nullptr, kSlowFail, 8192000.0f, Count::C14, 1.0f, 512.0f, &kKHz, nullptr},
    /* S4 */ {kSlowOk, kSlowPlain, 16000.0f, Count::C14, 1.0f, 128.0f, &kKHz, nullptr},
    /* S5 */ {kSlowPlain, kSlowPlain, 4000.0f, Count::C14, 1.0f, 128.0f, &kKHz, nullptr},
    /* S6 */ {kSlowPlain, nullptr, 2.048e10f, Count::C16, 1e6f, 1.024f, &kMHz, nullptr},
    /* F6 */ {nullptr, kSlowPlain, 2.048e10f, Count::C16, 1e3f, 1024.0f, &kKHz, kSlowFail},
};
// Only the row count is checked; the rows must also follow Slow's enumerator order, as their
// labels show, because SlowReport indexes by the enum value.
static_assert(std::size(kSlowSchemes) == static_cast<std::size_t>(Slow::F6) + 1);

void SlowReport(const DecoderInput& in, Slow which, bool failed, Effects& out) {
  // A null head for this outcome skips the whole report, its frequency line and its event; F3
  // reads only failures, S3 and S6 only successes.
  const SlowScheme& scheme = kSlowSchemes[static_cast<std::size_t>(which)];
  const char* head = failed ? scheme.failHead : scheme.okHead;
  if (head == nullptr) return;
  const Packet& p = *in.packet;
  AppendLine(out, EffectKind::Log, head, Trim8(p), Elapsed(in));
  const unsigned count = scheme.count == Count::C14 ? C14(p) : C16(p);
  // S1 with count 1024 gives 256000/1024/1 = 250 kHz against 256, a deviation of -2.34375% printed
  // as 2.3438%; S6 with count 20000 gives 2.048e10/20000/1e6 = 1.024 MHz against 1.024, 0%.
  const Reading reading = count == 0 ? Reading{kNaN, scheme.reference, kNaN}
                                     : Against(scheme.numerator / static_cast<float>(count) / scheme.scale,
                                               scheme.reference);
  AppendFrequency(out, *scheme.unit, reading);
  // Only F6 has a closing line; it repeats the trim and time under the failure text after the
  // frequency line.
  if (failed && scheme.failTail != nullptr) AppendLine(out, EffectKind::Log, scheme.failTail, Trim8(p), Elapsed(in));
  // The event's ok is simply the reverse of failed, even where the head printed the neutral
  // kSlowPlain text.
  AppendEvent(out, calibration_kind::kSlowOsc, Trim8(p), reading, scheme.unit->unit, !failed);
}

// Reference voltages ---------------------------------------------------------------------------

struct VoltLine {
  const char* format;
  // Expected voltage in volts; the deviation is worked against it.
  float reference;
};
constexpr VoltLine kV1P0{"V1P0_TRIM=0x%02x,V1P0 Vol=%1.4fv,delta=%1.4f%%,%dms\n", 1.0f};
constexpr VoltLine kV1{"V1_TRIM=0x%02x,V1 Vol=%1.4fv,delta=%1.4f%%,%dms\n", 1.0f};
constexpr VoltLine kV1P3{"V1P3_TRIM=0x%02x,V1P3 Vol=%1.4fv,delta=%1.4f%%,%dms\n", 1.3f};
constexpr VoltLine kV3P0{"V3P0_TRIM=0x%02x,V3P0 Vol=%1.4fv,delta=%1.4f%%,%dms\n", 3.0f};
constexpr VoltLine kV2P15{"V2P15_TRIM=0x%02x,V2P15 Vol=%1.4fv,delta=%1.4f%%,%dms\n", 2.15f};
constexpr VoltLine kBandGapError{"BGRERR:V1P3_TRIM=0x%02x,V1P3 Vol=%1.4fv,delta=%1.4f%%,%dms\n", 1.3f};
constexpr VoltLine kTrimErrorV3P0{"TRIMERR: V3P0_TRIM=0x%02x,V3P0 Vol=%1.4fv,delta=%1.4f%%,%dms\n", 3.0f};
constexpr VoltLine kTrimErrorV2P15{"TRIMERR: V2P15_TRIM=0x%02x,V2P15 Vol=%1.4fv,delta=%1.4f%%,%dms\n", 2.15f};

using VoltLines = std::array<const VoltLine*, 2>;  // second may be nullptr
// [report][scheme N, P, D]
constexpr std::array<std::array<VoltLines, 3>, 4> kVoltLines{{
    {{{&kV1P3, nullptr}, {&kV1P0, nullptr}, {&kV1, nullptr}}},
    {{{&kV2P15, nullptr}, {&kV3P0, nullptr}, {&kV2P15, nullptr}}},
    {{{&kBandGapError, nullptr}, {&kV1P0, &kBandGapError}, {&kBandGapError, nullptr}}},
    {{{&kTrimErrorV2P15, nullptr}, {&kTrimErrorV3P0, &kTrimErrorV2P15}, {&kTrimErrorV2P15, nullptr}}},
}};

// No reference and no delta: a brown-out line prints only the trim, the voltage and the time.
constexpr const char* kBorV1P3 = "02B2 BOR ERR: V1P3_TRIM=0x%02x,V1P3 Vol=%1.4fv,%dms\n";
constexpr const char* kBorV1P0 = "02B2 BOR ERR: V1P0_TRIM=0x%02x,V1P0 Vol=%1.4fv,%dms\n";

// C16 counts thousandths of a volt: p[4]=0x05 and p[5]=0x14 give 1300, so 1.3 V.
float Volts(const Packet& p) { return static_cast<float>(C16(p)) / 1000.0f; }

// OTP positions --------------------------------------------------------------------------------

// Texts are [big chip, small chip].
using PositionTexts = std::array<const char*, 2>;

// When the chip reports position `chip`: log `text` unless (image position & mask) == quiet.
struct PositionRule {
  unsigned chip;
  unsigned mask;
  unsigned quiet;
  PositionTexts text;
};

struct PositionCheckTexts {
  PositionTexts equal;
  PositionTexts other;
  std::array<PositionRule, 3> rules;
  // Only the first ruleCount entries of rules are consulted; the rest stay default-initialised.
  std::size_t ruleCount;
};

constexpr const char* k8KOnce = "芯片8K模式位置已经烧录过一次，不能再次烧录！%dms\n";
constexpr const char* k8KWrong = "芯片8K模式位置烧录错误，不能再次烧录！%dms\n";

// Indexed by PositionReport.
constexpr PositionCheckTexts kPositionChecks[] = {
    {{k8KOnce, k8KOnce}, {k8KWrong, "芯片8K模式位置烧录次数满，不能再次烧录！%dms\n"}, {}, 0},
    {{k8KOnce, "芯片4K模式位置已经烧录过一次，不能再次烧录！%dms\n"},
     {k8KWrong, "芯片4K模式烧录次数满，不能再次烧录！%dms\n"},
     {},
     0},
    {{"芯片4K模式该位置已经烧录过一次，不能再次烧录！%dms\n", "芯片2K模式该位置已经烧录过一次，不能再次烧录！%dms\n"},
     {"芯片4K模式位置烧录错误，不能再次烧录！%dms\n", "芯片2K模式位置烧录次数满，不能再次烧录！%dms\n"},
     {{{0, 3, 0,
        {"芯片4K模式0位置已经烧录过一次，只能在1位置烧录！%dms\n",
         "芯片2K模式0位置已经烧录过一次，只能在1位置烧录！%dms\n"}}}},
     1},
    {{"芯片2K模式该位置已经烧录过一次，不能再次烧录！%dms\n", "芯片1K模式该位置已经烧录过一次，不能再次烧录！%dms\n"},
     {"芯片2K模式位置错误，不能再次烧录！%dms\n", "芯片1K模式位置烧录次数满，不能再次烧录！%dms\n"},
     {{{7, 7, 3,
        {"芯片2K模式0位置已经烧录过一次，只能在1位置烧录！%dms\n",
         "芯片1K模式0位置已经烧录过一次，只能在1位置烧录！%dms\n"}},
       {3, 7, 1,
        {"芯片2K模式0、1位置已经烧录过一次，只能在2位置烧录！%dms\n",
         "芯片1K模式0、1位置已经烧录过一次，只能在2位置烧录！%dms\n"}},
       {1, 7, 0,
        {"芯片2K模式0、1、2位置已经烧录过一次，只能在3位置烧录！%dms\n",
         "芯片1K模式0、1、2位置已经烧录过一次，只能在3位置烧录！%dms\n"}}}},
     3},
};

}  // namespace

std::span<const ChipBehaviour> ChipBehaviours() { return kChips; }

// Linear search for the exact, case-sensitive model code; the first matching row wins and a miss
// gives nullptr.
const ChipBehaviour* FindBehaviour(std::string_view model) {
  const auto* it = std::find_if(std::begin(kChips), std::end(kChips),
                                [model](const ChipBehaviour& c) { return c.model == model; });
  return it == std::end(kChips) ? nullptr : it;
}

const ChipBehaviour& DefaultBehaviour() { return kDefault; }

// Never null: a model not in the table gets kDefault, whose Bor::None silences even the brown-out
// line.
const ChipBehaviour& BehaviourOf(std::string_view model) {
  const ChipBehaviour* found = FindBehaviour(model);
  return found != nullptr ? *found : kDefault;
}

}  // namespace torvex::link::calibration

namespace torvex::link {

// K2E8 has slowOk S3 (1) and oscOk W with voltage P (3), giving 4; M6A2 gives 1+2 = 3; K2A1 and
// any unknown model give 0.
int TrimSteps(std::string_view chipModel) {
  using namespace calibration;
  const ChipBehaviour& b = BehaviourOf(chipModel);
  int steps = b.slowOk != Slow::None ? 1 : 0;
  // A chip with a fast oscillator to trim also has its references trimmed: one, or two under
  // the schemes that report a second reference.
  if (b.oscOk != Osc::None) steps += b.voltage == Voltage::N ? 2 : 3;
  return steps;
}

}  // namespace torvex::link

namespace torvex::link::calibration {

void AppendLine(Effects& out, EffectKind kind, const char* source, ...) {
  // The source is the line's Chinese text; every translation takes the same arguments.
  const char* format = lang::Tr(source);
  // Every report line is far shorter; the fallback only keeps an unexpected one whole.
  char buffer[256];
  // The first vsnprintf consumes args, so va_copy keeps a second list in case a long line has to
  // be formatted again.
  std::va_list args;
  va_start(args, source);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string text;
  // vsnprintf returns the full length even when it truncates: a length that fits is copied from
  // the buffer, a longer one resizes the string and formats again, and zero or a negative result
  // leaves the text empty while the effect is still pushed.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    text.assign(buffer, static_cast<std::size_t>(length));
  } else if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    // size()+1 lets vsnprintf write its terminator into the byte std::string keeps after its text.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  out.push_back(Effect{kind, 0, std::move(text), {}, {}});
}

// Success and failure read different columns of the row, so a model may report one and stay silent
// on the other.
void OscCalibrated(const DecoderInput& in, Effects& out) { OscReport(in, BehaviourOf(in.chipModel).oscOk, true, out); }

void OscFailed(const DecoderInput& in, Effects& out) { OscReport(in, BehaviourOf(in.chipModel).oscFail, false, out); }

void SlowCalibrated(const DecoderInput& in, Effects& out) {
  SlowReport(in, BehaviourOf(in.chipModel).slowOk, false, out);
}

void SlowFailed(const DecoderInput& in, Effects& out) {
  SlowReport(in, BehaviourOf(in.chipModel).slowFail, true, out);
}

void VoltageLines(const DecoderInput& in, VoltageReport report, Effects& out) {
  const Voltage scheme = BehaviourOf(in.chipModel).voltage;
  const Packet& p = *in.packet;
  // The low and high references are trimmed reports; the band-gap and trim reports are failures.
  const bool ok = report == VoltageReport::Low || report == VoltageReport::High;
  // Under scheme P the band-gap and trim reports print two lines from one voltage, each against
  // its own reference: a C16 of 1300 reads 1.3 V, 30% off the 1.0 V line and 0% off the 1.3 V one,
  // and each line gets its own event.
  for (const VoltLine* line :
       kVoltLines[static_cast<std::size_t>(report)][static_cast<std::size_t>(scheme)]) {
    if (line == nullptr) continue;
    const Reading reading = Against(Volts(p), line->reference);
    AppendLine(out, EffectKind::Log, line->format, Trim8(p), static_cast<double>(reading.measured),
               static_cast<double>(std::fabs(reading.deviation)), Elapsed(in));
    AppendEvent(out, calibration_kind::kVoltage, Trim8(p), reading, kVolts, ok);
  }
}

void BrownOut(const DecoderInput& in, Effects& out) {
  const Bor bor = BehaviourOf(in.chipModel).bor;
  if (bor == Bor::None) return;
  const Packet& p = *in.packet;
  // A brown-out has no reference, so the deviation stays NaN and the event is always marked not
  // ok.
  const Reading reading{Volts(p), kNaN, kNaN};
  AppendLine(out, EffectKind::Log, bor == Bor::V1P0 ? kBorV1P0 : kBorV1P3, Trim8(p),
             static_cast<double>(reading.measured), Elapsed(in));
  AppendEvent(out, calibration_kind::kBor, Trim8(p), reading, kVolts, false);
}

void PositionCheck(const DecoderInput& in, PositionReport report, Effects& out) {
  const Position where = BehaviourOf(in.chipModel).position;
  // Only K2B4, K2C7 and M6A2 have a position scheme; every other model logs nothing here.
  if (where == Position::None) return;
  const Packet& p = *in.packet;
  unsigned chip = 0;
  unsigned image = 0;
  // M6Small compares 15-bit positions, p[8] low byte and p[9] high byte against jobWord800C's low
  // 15 bits; the K2 chips compare three bits, p[11] against bits 8 to 10 of jobWord2010.
  if (where == Position::M6Small) {
    chip = (p[8] | (p[9] << 8U)) & 0x7FFFU;
    image = in.jobWord800C & 0x7FFFU;
  } else {
    chip = p[11] & 7U;
    image = (in.jobWord2010 >> 8U) & 7U;
  }
  // Index 0 picks the big-chip texts for K2Big only; K2Small and M6Small take the small-chip ones.
  const std::size_t size = where == Position::K2Big ? 0 : 1;
  const PositionCheckTexts& texts = kPositionChecks[static_cast<std::size_t>(report)];
  // Starts from the other text; an equal position switches to the equal text, and otherwise the
  // first rule for the reported position may replace it or silence the report.
  const char* text = texts.other[size];
  if (chip == image) {
    text = texts.equal[size];
  } else {
    for (std::size_t r = 0; r < texts.ruleCount; ++r) {
      const PositionRule& rule = texts.rules[r];
      if (chip != rule.chip) continue;
      // With the fourth row of kPositionChecks: chip 3 and image 1 match quiet 1, so nothing is
      // logged; chip 3 and image 5 give that rule's text; chip 2 has no rule and keeps the other
      // text.
      if ((image & rule.mask) == rule.quiet) return;
      text = rule.text[size];
      break;
    }
  }
  // The position texts take only the elapsed time.
  AppendLine(out, EffectKind::Log, text, Elapsed(in));
}

}  // namespace torvex::link::calibration
