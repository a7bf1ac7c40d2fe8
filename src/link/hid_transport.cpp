// Real programmers over hidapi (hidraw backend). No hardware in the tests: kept small.
#include <fcntl.h>
#include <hidapi.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "link/hid_transport.h"
#include "link/transport.h"

namespace torvex::link {

namespace {

constexpr unsigned short kVendorId = 0x03EC;
constexpr unsigned short kProductId = 0x0206;
// How late a pending Read notices Close.
constexpr int kReadSliceMs = 50;

void InitHidapi() {
  static std::once_flag once;
  std::call_once(once, [] { hid_init(); });
}

// hidapi's enumeration and opening rewrite its global error text (enumerating even runs
// hid_init again), so links of several programmers take turns there.
std::mutex& HidapiGlobals() {
  static std::mutex mutex;
  return mutex;
}

// hidapi keeps a per-handle error string that hid_read and hid_write both rewrite, so reads and
// writes get a handle each; a third descriptor carries the lock that keeps a second host out.
class HidTransport final : public Transport {
 public:
  HidTransport(hid_device* reader, hid_device* writer, int lockFd)
      : m_reader(reader), m_writer(writer), m_lockFd(lockFd) {}
  ~HidTransport() override {
    hid_close(m_reader);
    hid_close(m_writer);
    ::close(m_lockFd);
  }
  HidTransport(const HidTransport&) = delete;
  HidTransport& operator=(const HidTransport&) = delete;

  IoResult Write(const Frame& frame) override {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_closed || m_gone) return IoResult::Gone;
    std::array<unsigned char, kFrameSize + 1> report{};  // report id 0: the device numbers none
    std::copy(frame.begin(), frame.end(), report.begin() + 1);
    if (hid_write(m_writer, report.data(), report.size()) < 0) {
      m_gone = true;
      return IoResult::Gone;
    }
    return IoResult::Ok;
  }

  IoResult Read(Packet& packet) override {
    std::lock_guard<std::mutex> lock(m_readMutex);
    for (;;) {
      if (m_closed || m_gone) return IoResult::Gone;
      std::array<unsigned char, kPacketSize> buffer{};
      const int n = hid_read_timeout(m_reader, buffer.data(), buffer.size(), kReadSliceMs);
      if (n < 0) {
        m_gone = true;
        return IoResult::Gone;
      }
      if (n > 0) {
        packet.fill(0);
        std::copy_n(buffer.begin(), n, packet.begin());
        return IoResult::Ok;
      }
    }
  }

  void Close() override { m_closed = true; }
  bool Alive() override { return !m_closed && !m_gone; }

 private:
  hid_device* const m_reader;
  hid_device* const m_writer;
  const int m_lockFd;
  std::mutex m_readMutex;
  std::mutex m_writeMutex;
  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_gone{false};
};

}  // namespace

int ErrnoToError(int err) {
  if (err == EACCES || err == EPERM) return kErrorAccessDenied;
  if (err == ENOENT || err == ENODEV || err == ENXIO) return kErrorFileNotFound;
  return kErrorGenFailure;
}

// Another instance of this library holds the node when its lock is taken.
bool HeldElsewhere(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

OpenResult OpenHid(const std::string& path) {
  InitHidapi();
  // Opened for writing too, as hidapi opens it: a node the user may only read is refused here.
  const int lockFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (lockFd < 0) return {nullptr, ErrnoToError(errno)};
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lockFd);
    return {nullptr, err == EWOULDBLOCK ? kErrorSharingViolation : ErrnoToError(err)};
  }
  // hidapi (0.13) frees an uninitialised pointer when the node is no hidraw device; ask first.
  if (int size = 0; ::ioctl(lockFd, HIDIOCGRDESCSIZE, &size) != 0) {
    const int err = errno;
    ::close(lockFd);
    return {nullptr, ErrnoToError(err)};
  }
  hid_device* reader = nullptr;
  hid_device* writer = nullptr;
  {
    std::lock_guard<std::mutex> lock(HidapiGlobals());
    reader = hid_open_path(path.c_str());
    writer = reader != nullptr ? hid_open_path(path.c_str()) : nullptr;
  }
  if (writer == nullptr) {
    const int err = errno;
    if (reader != nullptr) hid_close(reader);
    ::close(lockFd);
    return {nullptr, ErrnoToError(err)};
  }
  return {std::make_unique<HidTransport>(reader, writer, lockFd), 0};
}

namespace {

class HidLister final : public DeviceLister {
 public:
  std::vector<DeviceEntry> List() override {
    InitHidapi();
    std::vector<DeviceEntry> entries;
    std::lock_guard<std::mutex> lock(HidapiGlobals());
    hid_device_info* all = hid_enumerate(kVendorId, kProductId);
    for (const hid_device_info* info = all; info != nullptr; info = info->next) {
      const std::string path = info->path;
      entries.push_back({.path = HidDevicePath(path),
                         .serial = HidSerialText(info->serial_number),
                         .node = path,
                         .simulated = false,
                         .busy = HeldElsewhere(path),
                         .open = [path] { return OpenHid(path); }});
    }
    hid_free_enumeration(all);
    return entries;
  }
};

}  // namespace

std::unique_ptr<DeviceLister> MakeHidLister() { return std::make_unique<HidLister>(); }

}  // namespace torvex::link
