// The programmer library: the thirteen calls the tool makes of a USB programmer, whatever
// carries them (the real device over hidraw, or a simulated one in-process or over a socket).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "link/packet.h"

namespace torvex::link {

// Every call returns at once with 0 for success, except OtpRecv, which waits for the next
// packet. Sends may come from several threads while an OtpRecv is pending; CloseDevice makes a
// pending OtpRecv return nonzero.
class Zodad {
 public:
  virtual ~Zodad() = default;

  virtual int SetDeviceID(std::string_view filter) = 0;  // "vid_03ec&pid_0206"
  virtual int GetDllVersion() = 0;
  // Bits 0..7: programmers found; bits 8 and up: index of the one to open.
  virtual unsigned GetDeviceCount() = 0;
  virtual int IsConnected() = 0;
  // A handle, or -1; then LastError() is kErrorSharingViolation when another program holds it.
  virtual int OpenDevice(int index) = 0;
  virtual int CloseDevice(int handle) = 0;
  // The open device's path, "\\?\HID#VID_03EC&PID_0206#..."; empty when none is open.
  virtual std::string GetDevicePathNameNew() = 0;
  virtual int SetLed(int on, int blink) = 0;
  virtual int UartConfig(int value) = 0;
  virtual int ZolIap(CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) = 0;
  virtual int SetZol(std::uint32_t value) = 0;
  // At most 256 bytes per call, placed at `offset` of the programmer's staging buffer.
  virtual int OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) = 0;
  // 0: one status packet now fills `packet`; nonzero: nothing received (device closed or gone).
  virtual int OtpRecv(Packet& packet) = 0;

  virtual int LastError() const = 0;
};

inline constexpr int kErrorSharingViolation = 32;
inline constexpr std::string_view kDeviceFilter = "vid_03ec&pid_0206";
inline constexpr std::string_view kDevicePathPrefix = "\\\\?\\HID#VID_03EC&PID_0206";

}  // namespace torvex::link
