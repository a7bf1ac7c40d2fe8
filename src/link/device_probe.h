// Asks one listed programmer who it is without taking it over: open, the hardware-version
// request, a short wait for the answers, close. For listings, never for a link.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "link/transport.h"

namespace torvex::link {

struct ProbeResult {
  bool busy = false;                     // held by another host: not opened, or refused as shared
  bool answered = false;                 // a version or hardware-version answer came
  std::optional<std::uint32_t> firmware;  // from the version answer
  bool hardwareAnswered = false;          // the newer hardware's own answer came too
};

inline constexpr std::chrono::milliseconds kProbeWait{300};

// Busy entries are not opened. The device is closed again before this returns, whatever came.
ProbeResult ProbeDevice(const DeviceEntry& entry, std::chrono::milliseconds wait = kProbeWait);

// The firmware version as the version line prints it: "adc02015".
std::string FirmwareText(std::uint32_t version);

}  // namespace torvex::link
