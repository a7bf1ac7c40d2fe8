// The programmer maker's library as C functions: the names, argument types and calling
// convention our adapter resolves and our stand-in library exports.
#pragma once

#include <cstdint>

namespace torvex::link::abi {

// A Windows GUID, passed by value as the library expects.
struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

// The HID device interface class, what the library is told to look for.
inline constexpr Guid kHidClassGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// What OTP_RECV is handed: the byte before the buffer, then the buffer the packet fills.
inline constexpr int kRecvBufferSize = 65;

}  // namespace torvex::link::abi

// Only 32-bit Windows has more than one calling convention; elsewhere both names mean the one
// the platform has.
#if defined(_WIN32) && defined(__i386__)
#define TORVEX_ZODAD_STDCALL __attribute__((stdcall))
#define TORVEX_ZODAD_CDECL __attribute__((cdecl))
#else
#define TORVEX_ZODAD_STDCALL
#define TORVEX_ZODAD_CDECL
#endif

// X(member, exported name, result, parameter list, argument bytes on a 32-bit stack)
#define TORVEX_ZODAD_FUNCTIONS(X)                                                                              \
  X(SetDeviceID, ZODAD_SetDeviceID, int, (torvex::link::abi::Guid guid, const char* filter), 20)               \
  X(GetDllVersion, ZODAD_GetDllVersion, int, (void), 0)                                                        \
  X(GetDeviceCount, ZODAD_GetDeviceCount, unsigned, (void), 0)                                                 \
  X(IsConnected, ZODAD_IsConnected, int, (void), 0)                                                            \
  X(OpenDevice, ZODAD_OpenDevice, int, (int index), 4)                                                         \
  X(CloseDevice, ZODAD_CloseDevice, int, (int handle), 4)                                                      \
  X(GetDevicePathNameNew, ZODAD_GetDevicePathNameNew, const wchar_t*, (void), 0)                               \
  X(SetLed, ZODAD_SET_LED, int, (int on, int blink), 8)                                                        \
  X(UartConfig, ZODAD_UART_CONFIG, int, (int value), 4)                                                        \
  X(ZolIap, ZODAD_ZOL_IAP, int, (int code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3), 16)         \
  X(SetZol, ZODAD_SET_ZOL, int, (std::uint32_t value), 4)                                                      \
  X(OtpSend, ZODAD_OTP_SEND, int, (std::uint32_t offset, std::uint32_t length, std::uint8_t* bytes), 12)       \
  X(OtpRecv, ZODAD_OTP_RECV, int, (std::uint8_t* before, std::uint8_t* buffer), 8)
