// The simulated programmer: a device model that answers the library calls the way the real
// programmer's firmware does, with virtual chips in its socket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/packet.h"

namespace torvex::sim {

struct DeviceOptions {
  double speed = 0.0;        // scales the programmer's step delays; 0 answers at once
  bool keepChip = false;     // program the same chip again instead of a fresh blank one
  std::string stateFile;     // keeps the virtual chips' OTP state across runs; empty: none
  std::string scenarioFile;  // fault injection rules (docs/sim-scenarios.md); empty: none
};

// Every call is made from the host side's threads; packets go to the sink in the order the
// programmer would send them, possibly from the device's own timer thread.
class Device {
 public:
  using PacketSink = std::function<void(const link::Packet&)>;

  virtual ~Device() = default;

  virtual void SetSink(PacketSink sink) = 0;
  virtual void OnConnect() = 0;  // a host opened the device
  virtual int SetLed(int on, int blink) = 0;
  virtual int UartConfig(int value) = 0;
  virtual int ZolIap(link::CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) = 0;
  virtual int SetZol(std::uint32_t value) = 0;
  virtual int OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) = 0;
  virtual void PressKey() = 0;  // the stand-alone programming key on the programmer
  // A scenario pulled the plug: the host must see the device as gone.
  virtual bool Unplugged() const = 0;
};

// Fails with a message in `error` when the scenario or state file can't be read.
std::unique_ptr<Device> MakeDevice(const DeviceOptions& options, std::string& error);

}  // namespace torvex::sim
