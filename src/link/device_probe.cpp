#include "link/device_probe.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "link/status_decoder.h"
#include "link/wire.h"

namespace torvex::link {

ProbeResult ProbeDevice(const DeviceEntry& entry, std::chrono::milliseconds wait) {
  ProbeResult result;
  result.busy = entry.busy;
  if (entry.busy || !entry.open) return result;
  OpenResult opened = entry.open();
  if (!opened.transport) {
    result.busy = opened.error == kErrorSharingViolation;
    return result;
  }
  Transport& transport = *opened.transport;

  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  ProbeResult heard;
  // Read blocks until a packet comes or Close wakes it, so it gets a thread of its own. It ends
  // once both answers are in (older hardware sends no hardware answer: then the wait runs out)
  // or the device goes away.
  std::thread reader([&] {
    Packet packet{};
    bool complete = false;
    while (!complete && transport.Read(packet) == IoResult::Ok) {
      std::lock_guard<std::mutex> lock(mutex);
      if (const auto version = FirmwareVersionOf(packet)) heard.firmware = version;
      heard.hardwareAnswered = heard.hardwareAnswered || IsHardwareVersionAnswer(packet);
      heard.answered = heard.firmware.has_value() || heard.hardwareAnswered;
      complete = heard.firmware.has_value() && heard.hardwareAnswered;
    }
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    changed.notify_all();
  });

  bool sent = true;
  for (const Frame& frame : EncodeCall(Call::ZolIap(static_cast<std::uint32_t>(CommandCode::HwVersion), 0, 0, 0))) {
    sent = sent && transport.Write(frame) == IoResult::Ok;
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (sent) changed.wait_for(lock, wait, [&] { return finished; });
  }
  transport.Close();
  reader.join();
  opened.transport.reset();
  return heard;
}

std::string FirmwareText(std::uint32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", version);
  return text;
}

}  // namespace torvex::link
