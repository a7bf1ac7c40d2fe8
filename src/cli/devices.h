// Which programmers there are, and which one a command is to use when there are several.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/device_probe.h"
#include "link/transport.h"

namespace torvex::cli {

// The entry `spec` names, tried in this order: a decimal index into `entries`, an exact serial
// number, a node ("/dev/hidraw3", a simulator's socket path), a full device path. Null, with
// `error` saying so and listing `entries`, when nothing matches.
const link::DeviceEntry* ResolveDevice(std::string_view spec, const std::vector<link::DeviceEntry>& entries,
                                       std::string& error);

// `entries` as `devices` prints them, a heading and one line each, after probing each one.
std::string DeviceTable(const std::vector<link::DeviceEntry>& entries);

inline constexpr std::string_view kChooseHint = "choose one with --device INDEX|SERIAL|NODE";

}  // namespace torvex::cli
