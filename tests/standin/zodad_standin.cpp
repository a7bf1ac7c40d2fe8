// A stand-in for the programmer maker's library: the thirteen functions, exported by name in
// the maker's calling convention, carried out on a simulated programmer inside the library. The
// adapter's tests load it as they would load the real one.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "link/zodad_abi.h"
#include "link/zodad_impl.h"
#include "sim/device.h"
#include "sim/inprocess.h"

#ifdef _WIN32
#include <windows.h>
#endif
#if defined(_WIN32) && defined(TORVEX_STANDIN_DEF_EXPORTS)
#define TORVEX_STANDIN_EXPORT extern "C"  // a .def file names the exports
#elif defined(_WIN32)
#define TORVEX_STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define TORVEX_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The maker's convention, or cdecl for the variant a settings file names with LibraryCalling=cdecl.
#ifdef TORVEX_STANDIN_CDECL
#define TORVEX_STANDIN_CALL TORVEX_ZODAD_CDECL
#else
#define TORVEX_STANDIN_CALL TORVEX_ZODAD_STDCALL
#endif

// Declared from the shared table, so a definition that strays from it does not compile.
#define TORVEX_STANDIN_DECLARE(member, name, result, params, bytes) \
  TORVEX_STANDIN_EXPORT result TORVEX_STANDIN_CALL name params;
TORVEX_ZODAD_FUNCTIONS(TORVEX_STANDIN_DECLARE)
#undef TORVEX_STANDIN_DECLARE

namespace {

using torvex::link::Zodad;

// The simulated programmer, made at the first call. Never destroyed: the host may still have a
// receive pending when the process ends.
Zodad& Library() {
  static Zodad* library = [] {
    std::string error;
    std::shared_ptr<torvex::sim::Device> device = torvex::sim::MakeDevice({}, error);
    return torvex::link::MakeZodad(torvex::sim::MakeInProcessLister(device, "STANDIN")).release();
  }();
  return *library;
}

void SetOsError(int error) {
#ifdef _WIN32
  ::SetLastError(static_cast<DWORD>(error));
#else
  errno = error == torvex::link::kErrorSharingViolation ? EBUSY : ENODEV;
#endif
}

std::atomic<int> g_receiving{0};
std::mutex g_pathMutex;
std::wstring g_path;  // what GetDevicePathNameNew hands out stays valid until the next call

}  // namespace

int TORVEX_STANDIN_CALL ZODAD_SetDeviceID(torvex::link::abi::Guid guid, const char* filter) {
  const bool hid = std::memcmp(&guid, &torvex::link::abi::kHidClassGuid, sizeof guid) == 0;
  return hid && filter != nullptr ? Library().SetDeviceID(filter) : -1;
}

int TORVEX_STANDIN_CALL ZODAD_GetDllVersion(void) { return Library().GetDllVersion(); }

unsigned TORVEX_STANDIN_CALL ZODAD_GetDeviceCount(void) { return Library().GetDeviceCount(); }

int TORVEX_STANDIN_CALL ZODAD_IsConnected(void) { return Library().IsConnected(); }

int TORVEX_STANDIN_CALL ZODAD_OpenDevice(int index) {
  const int handle = Library().OpenDevice(index);
  if (handle == -1) SetOsError(Library().LastError());
  return handle;
}

int TORVEX_STANDIN_CALL ZODAD_CloseDevice(int handle) { return Library().CloseDevice(handle); }

const wchar_t* TORVEX_STANDIN_CALL ZODAD_GetDevicePathNameNew(void) {
  const std::string path = Library().GetDevicePathNameNew();  // ASCII
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_path.assign(path.begin(), path.end());
  return g_path.c_str();
}

int TORVEX_STANDIN_CALL ZODAD_SET_LED(int on, int blink) { return Library().SetLed(on, blink); }

int TORVEX_STANDIN_CALL ZODAD_UART_CONFIG(int value) { return Library().UartConfig(value); }

int TORVEX_STANDIN_CALL ZODAD_ZOL_IAP(int code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
  return Library().ZolIap(static_cast<torvex::link::CommandCode>(code), a1, a2, a3);
}

int TORVEX_STANDIN_CALL ZODAD_SET_ZOL(std::uint32_t value) { return Library().SetZol(value); }

int TORVEX_STANDIN_CALL ZODAD_OTP_SEND(std::uint32_t offset, std::uint32_t length, std::uint8_t* bytes) {
  return Library().OtpSend(offset, length, bytes);
}

#ifndef TORVEX_STANDIN_WITHOUT_RECV
int TORVEX_STANDIN_CALL ZODAD_OTP_RECV(std::uint8_t* before, std::uint8_t* buffer) {
  if (before == nullptr || buffer != before + 1) return -1;  // the caller's buffer, as the library expects it
  torvex::link::Packet packet{};
  ++g_receiving;
  const int result = Library().OtpRecv(packet);
  --g_receiving;
  if (result != 0) return -1;
  std::memcpy(buffer, packet.data(), packet.size());
  return 0;
}
#endif

// Not the maker's: how many receives are under way, so a test can close while one waits
// instead of guessing with a sleep.
TORVEX_STANDIN_EXPORT int TorvexStandinReceiving(void) { return g_receiving.load(); }
