// Turns one status packet into what it means for the user and the waiting senders: log lines,
// handshake answers, beeps, enabling, pass/fail, progress, counter and result updates, and the
// typed events of those lines. Pure: it reads a snapshot and returns effects in the order they
// are to be carried out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/events.h"
#include "link/link_state.h"
#include "link/packet.h"

namespace torvex::link {

struct DecoderInput {
  const Packet* packet = nullptr;
  std::string_view chipModel;  // model code of the selected chip, e.g. "K2B4"
  std::uint32_t elapsedMs = 0;  // packetTick - stepStartTick
  int attemptCount = 0;
  int okCount = 0;
  int ngCount = 0;
  bool hwVersionSeen = false;
  bool progressSteps = false;
  int freqIndex = 5;
  std::uint16_t jobWord2010 = 0xFFFF;
  std::uint16_t jobWord800C = 0xFFFF;
  const EepromBytes* eeprom = nullptr;  // for the dump of status 0xA8
};

enum class EffectKind : std::uint8_t {
  Log,               // text: a stamped line that also goes to the log file
  PlainLog,          // text: an unstamped line that also goes to the log file
  Reply,             // value: ReplyState
  Beep,              // error beep
  OkBeep,
  Enable,            // re-enable the context's two buttons
  Fail,              // failure face (message to the main window)
  Pass,              // success face
  Progress,          // value: progress bar position
  SetProgressSteps,  // value: 1 set, 0 clear
  SetHwVersionSeen,
  SetOkCount,        // value
  SetNgCount,        // value
  EepromChunk,       // value: buffer offset; bytes
  StoreStatistics,   // values (12)
  StoreTestResult,   // values (15)
  StoreDetectResult, // values (6)
  Calibration,       // event: CalibrationEvent, right after the lines of its report
  Step,              // event: StepEvent, the last effect of every packet
};

struct Effect {
  EffectKind kind;
  int value = 0;
  std::string text;
  std::vector<std::uint8_t> bytes;
  std::vector<int> values;
  std::variant<std::monostate, StepEvent, CalibrationEvent> event = {};

  bool operator==(const Effect&) const = default;
};

using Effects = std::vector<Effect>;

// Effects of one packet; nothing for a packet whose header is not 0x13.
Effects DecodeStatus(const DecoderInput& input);

// Every status code the decoder has a row for (aliases included), ascending; any other code is
// decoded as an unrecognised status.
std::vector<std::uint8_t> KnownStatusCodes();

// What the programmer says about itself in answer to the hardware-version request, read like
// the decoder reads it: the firmware version a version packet carries (bytes 12-15, two
// little-endian words, the first the high half: C0 AD 15 20 is 0xadc02015)...
std::optional<std::uint32_t> FirmwareVersionOf(const Packet& packet);
// ...and whether the packet is the newer hardware's "hardware version answered".
bool IsHardwareVersionAnswer(const Packet& packet);

// How many trims a programming run of the chip reports (fast and slow oscillator, reference
// voltages): steps the programmer takes before it programs, which make its run longer.
int TrimSteps(std::string_view chipModel);

}  // namespace torvex::link
