// A simulated programmer living in this process, reached through the same frames as real
// hardware: for tests and for the app's and CLI's `--sim`.
#pragma once

#include <memory>
#include <string>

#include "link/transport.h"
#include "link/wire.h"
#include "sim/device.h"

namespace torvex::sim {

// Carries out one decoded call on the device; its result is the device's.
int ApplyCall(Device& device, const link::Call& call);

// Lists `device` as one programmer ("...#SIM&<name>") while it is plugged in. One host at a
// time: a second open gets kErrorSharingViolation until the first transport is closed.
// Opening calls the device's OnConnect and points its sink at the new transport.
std::unique_ptr<link::DeviceLister> MakeInProcessLister(std::shared_ptr<Device> device,
                                                        std::string name = "INPROC");

}  // namespace torvex::sim
