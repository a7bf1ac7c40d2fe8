/*
 * Runs the programmer library over whatever transport a device lister hands out. GetDeviceCount
 * lists devices and caches the entries, and OpenDevice opens one of those cached entries. The open
 * device lives in a shared Session that carries its own handle. The sends encode each call into
 * frames and write them under the session's write mutex, while OtpRecv blocks reading from the
 * session it captured. m_openMutex serializes listing and opening, and m_mutex guards only the
 * session pointer. OpenDevice takes them in that order.
 */
#include "link/zodad_impl.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace torvex::link {

namespace {

constexpr int kFailed = -1;

// Concatenates in lister order, so later listers' devices get higher indexes. For example, two HID
// entries and one socket entry put the socket device at index 2.
class CompositeLister final : public DeviceLister {
 public:
  explicit CompositeLister(std::vector<std::unique_ptr<DeviceLister>> listers) : m_listers(std::move(listers)) {}

  std::vector<DeviceEntry> List() override {
    std::vector<DeviceEntry> all;
    for (const auto& lister : m_listers) {
      std::vector<DeviceEntry> some = lister->List();
      std::move(some.begin(), some.end(), std::back_inserter(all));
    }
    return all;
  }

 private:
  std::vector<std::unique_ptr<DeviceLister>> m_listers;
};

}  // namespace

std::unique_ptr<DeviceLister> MakeCompositeLister(std::vector<std::unique_ptr<DeviceLister>> listers) {
  return std::make_unique<CompositeLister>(std::move(listers));
}

// HID programmers come first, so they take the low indexes ahead of simulators reached over a
// socket.
std::unique_ptr<DeviceLister> MakeDefaultLister() {
  std::vector<std::unique_ptr<DeviceLister>> listers;
  listers.push_back(MakeHidLister());
  listers.push_back(MakeSocketLister());
  return MakeCompositeLister(std::move(listers));
}

// Shared with a pending OtpRecv, so closing never pulls the transport out from under it.
struct TransportZodad::Session {
  std::unique_ptr<Transport> transport;
  std::string path;
  int handle = 0;
  std::mutex writeMutex;  // keeps the frames of one call together
  std::atomic<bool> dead{false};

  bool Usable() const { return !dead && transport->Alive(); }
};

TransportZodad::TransportZodad(std::unique_ptr<DeviceLister> lister) : m_lister(std::move(lister)) {}

// The session is taken out under the lock and closed outside it, so a reader holding its own
// reference keeps a valid transport while the close wakes it.
TransportZodad::~TransportZodad() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    session = std::move(m_session);
  }
  if (session) session->transport->Close();
}

std::shared_ptr<TransportZodad::Session> TransportZodad::Current() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_session;
}

int TransportZodad::SetDeviceID(std::string_view) { return 0; }

int TransportZodad::GetDllVersion() { return kDllVersion; }

// Example: entries [busy, free, free] give count 3 and index 1, so 3 | 1 << 8 = 0x103. With no
// free entry the index is 0. The count is capped at 255 to stay in its byte.
unsigned TransportZodad::GetDeviceCount() {
  std::lock_guard<std::mutex> lock(m_openMutex);
  m_entries = m_lister->List();
  const auto firstFree = std::find_if(m_entries.begin(), m_entries.end(), [](const DeviceEntry& e) { return !e.busy; });
  const unsigned index = firstFree == m_entries.end() ? 0 : static_cast<unsigned>(firstFree - m_entries.begin());
  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(m_entries.size(), 0xFF));
  return count | index << 8;
}

int TransportZodad::IsConnected() {
  const std::shared_ptr<Session> session = Current();
  return session && session->Usable() ? 1 : 0;
}

int TransportZodad::OpenDevice(int index) {
  std::lock_guard<std::mutex> openLock(m_openMutex);
  // Current() locks m_mutex while m_openMutex is held; every place that takes both takes them in
  // this order.
  if (const std::shared_ptr<Session> open = Current(); open) {
    if (open->Usable()) {
      m_lastError = kErrorSharingViolation;  // we are the host already
      return kFailed;
    }
    // A device that went away without being closed: let go of it first, it may be the one
    // coming back.
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Reset only if it is still the same session, since CloseDevice may have cleared it in the
      // meantime.
      if (m_session == open) m_session.reset();
    }
    open->transport->Close();
  }
  // The lister is asked again only when the cached list can't satisfy the index. An index from
  // GetDeviceCount therefore picks from the very list it was computed on.
  if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) m_entries = m_lister->List();
  if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) {
    m_lastError = kErrorFileNotFound;
    return kFailed;
  }
  const DeviceEntry& entry = m_entries[static_cast<std::size_t>(index)];
  OpenResult opened = entry.open();
  if (!opened.transport) {
    // An opener reporting failure with error 0 still leaves a nonzero LastError.
    m_lastError = opened.error != 0 ? opened.error : kErrorGenFailure;
    return kFailed;
  }

  auto session = std::make_shared<Session>();
  session->transport = std::move(opened.transport);
  session->path = entry.path;
  std::lock_guard<std::mutex> lock(m_mutex);
  session->handle = m_nextHandle;
  // Handles run 1 to INT_MAX and then wrap to 1, so they never collide with the -1 failure value.
  m_nextHandle = m_nextHandle == INT_MAX ? 1 : m_nextHandle + 1;
  m_session = session;
  return session->handle;
}

int TransportZodad::CloseDevice(int handle) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stale or foreign handle fails and leaves the open session untouched.
    if (!m_session || m_session->handle != handle) return kFailed;
    session = std::move(m_session);
  }
  session->transport->Close();
  return 0;
}

std::string TransportZodad::GetDevicePathNameNew() {
  const std::shared_ptr<Session> session = Current();
  return session ? session->path : std::string();
}

int TransportZodad::Send(const Call& call) {
  const std::vector<Frame> frames = EncodeCall(call);
  const std::shared_ptr<Session> session = Current();
  // Unframeable calls fail even when no device is open. A session already marked dead fails
  // without writing.
  if (frames.empty() || !session || session->dead) return kFailed;
  std::lock_guard<std::mutex> lock(session->writeMutex);
  for (const Frame& frame : frames) {
    const IoResult result = session->transport->Write(frame);
    // Only Gone marks the session dead, which makes IsConnected report 0 and lets the next
    // OpenDevice replace it. Other write failures leave it usable.
    if (result == IoResult::Gone) session->dead = true;
    if (result != IoResult::Ok) return kFailed;
  }
  return 0;
}

int TransportZodad::SetLed(int on, int blink) { return Send(Call::SetLed(on, blink)); }

int TransportZodad::UartConfig(int value) { return Send(Call::UartConfig(value)); }

int TransportZodad::ZolIap(CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
  return Send(Call::ZolIap(static_cast<std::uint32_t>(code), a1, a2, a3));
}

int TransportZodad::SetZol(std::uint32_t value) { return Send(Call::SetZol(value)); }

int TransportZodad::OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) {
  // A null pointer with a nonzero length is turned away here, before Call::OtpSend sees it.
  if (length > kMaxCallData || (bytes == nullptr && length != 0)) return kFailed;
  return Send(Call::OtpSend(offset, bytes, length));
}

int TransportZodad::OtpRecv(Packet& packet) {
  // Only the local copy is touched after the wait: CloseDevice may drop the member meanwhile.
  const std::shared_ptr<Session> session = Current();
  if (!session) return kFailed;
  // Any read failure, including the one caused by CloseDevice, marks the session dead.
  if (session->transport->Read(packet) != IoResult::Ok) {
    session->dead = true;
    return kFailed;
  }
  return 0;
}

std::unique_ptr<Zodad> MakeZodad(std::unique_ptr<DeviceLister> lister) {
  return std::make_unique<TransportZodad>(std::move(lister));
}

}  // namespace torvex::link
