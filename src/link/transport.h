// What carries frames to one programmer and its status packets back, and how programmers are
// found: real ones through hidapi, simulators through sockets in the runtime directory (Unix
// sockets; on Windows files naming a loopback TCP port, sim_net.h), and
// whatever a test or `--sim` hands in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/packet.h"
#include "link/wire.h"
#include "link/zodad.h"

namespace torvex::link {

enum class IoResult : std::uint8_t {
  Ok,
  Refused,  // delivered, but the device turned the call down (the in-process simulator only)
  Gone,     // closed, or the device went away: nothing more will pass
};

// One open programmer. Write, Read and Close may be called from different threads at once.
class Transport {
 public:
  virtual ~Transport() = default;
  // One host-to-device frame. Never waits for a pending Read.
  virtual IoResult Write(const Frame& frame) = 0;
  // Waits for the next status packet: Ok, or Gone once closed or unplugged.
  virtual IoResult Read(Packet& packet) = 0;
  // Wakes a pending Read and fails every later call. Idempotent.
  virtual void Close() = 0;
  // False once closed or once the device is known to be gone.
  virtual bool Alive() = 0;
};

// Error numbers OpenDevice leaves in LastError, numbered like the host OS errors the library
// historically reported.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorGenFailure = 31;

struct OpenResult {
  std::unique_ptr<Transport> transport;  // null on failure
  int error = 0;  // then one of the kError* above, or kErrorSharingViolation
};

struct DeviceEntry {
  std::string path;        // "\\?\HID#VID_03EC&PID_0206#..."
  std::string serial;      // the USB serial number (may be empty); a simulator's name
  std::string node;        // what to open: "/dev/hidraw3", or a simulator's socket path
  bool simulated = false;  // so front ends can tell and prefer real hardware
  bool busy = false;       // known to be held by another host
  std::function<OpenResult()> open;
};

class DeviceLister {
 public:
  virtual ~DeviceLister() = default;
  virtual std::vector<DeviceEntry> List() = 0;
};

// Programmers on USB (hidraw), in hid_enumerate's order.
std::unique_ptr<DeviceLister> MakeHidLister();
// Simulators serving sockets in `runtimeDir` (empty: RuntimeDir() at each listing), by name.
std::unique_ptr<DeviceLister> MakeSocketLister(std::string runtimeDir = {});
// The entries of every lister, in the given order.
std::unique_ptr<DeviceLister> MakeCompositeLister(std::vector<std::unique_ptr<DeviceLister>> listers);
// Real programmers first, then socket simulators.
std::unique_ptr<DeviceLister> MakeDefaultLister();

// Device path of a hidraw node ("/dev/hidraw3" -> "\\?\HID#VID_03EC&PID_0206#HIDRAW3"), so a
// hot-plug monitor can name a departing node the way the library names the open device.
std::string HidDevicePath(std::string_view hidrawPath);
// The USB serial number hidapi hands over (wide characters, may be null) as UTF-8; code points
// that are no characters become U+FFFD.
std::string HidSerialText(const wchar_t* serial);
// Device path of the simulator called `name` ("...#SIM&<name>").
std::string SimDevicePath(std::string_view name);

// Where simulator sockets live: $TORVEX_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else
// /tmp/torvex-sim-<uid> (created 0700); on Windows %TORVEX_RUNTIME_DIR%, else
// %LOCALAPPDATA%\torvex\sim. Empty, with `error` set, when it is unusable.
std::string RuntimeDir(std::string* error = nullptr);
// The same choice with the environment and the temporary root handed in (on Windows the second
// is %LOCALAPPDATA%, and the last two are unused).
std::string ResolveRuntimeDir(const char* torvexDir, const char* xdgDir, unsigned uid, const std::string& tmpRoot,
                              std::string& error);

inline constexpr std::string_view kSimSocketPrefix = "torvex-sim-";
inline constexpr std::string_view kSimSocketSuffix = ".sock";
std::string SimSocketPath(const std::string& runtimeDir, std::string_view name);

// The simulator socket's greeting: the client's first message is one byte,
// kSockOpen to become the host, kSockProbe to be counted or kSockWatch to hear of its removal;
// the server answers with one byte, then only 64-byte frames (host to device) and packets
// (device to host) pass. A watcher's connection stays open, silent, until the programmer goes
// (unplugged, stopped or killed): its end is the removal.
inline constexpr std::uint8_t kSockOpen = 'O';
inline constexpr std::uint8_t kSockProbe = 'P';
inline constexpr std::uint8_t kSockWatch = 'W';
inline constexpr std::uint8_t kSockFree = 0;     // open: you are the host now
inline constexpr std::uint8_t kSockBusy = 32;    // another host holds it
inline constexpr std::uint8_t kSockAbsent = 2;   // the simulated programmer is unplugged

// Connects to a simulator socket as its host.
OpenResult OpenSimSocket(const std::string& socketPath);

}  // namespace torvex::link
