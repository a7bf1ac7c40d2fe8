/*
 * Connects a host to a simulated device living in the same process. The lister offers the device
 * while it is plugged in. Its open callback claims the shared plug, builds a transport and points
 * the device's sink at that transport's inbox. Writes feed frames through a decoder and apply each
 * complete call to the device under one lock. Reads take the device's packets from the inbox and
 * check for an unplug every 20 ms. Closing the transport, or finding the device unplugged, frees
 * the plug for the next host.
 */
#include "sim/inprocess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace torvex::sim {

namespace {

using link::IoResult;
using link::Packet;

// How late a pending read notices that the device was unplugged: the device model has no
// notification for it, only Unplugged().
constexpr std::chrono::milliseconds kUnplugCheck{20};

// Packets the device sent and the host hasn't read. The device's sink holds it, not the
// transport, so a late packet from the device's timer thread never reaches a freed transport.
class Inbox final {
 public:
  void Push(const Packet& packet) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Once closed, pushes are dropped, so a reader that has seen Closed never gets more packets.
      if (m_closed) return;
      m_packets.push_back(packet);
    }
    // Notified after the lock is released, so the woken reader doesn't block straight away on the
    // mutex.
    m_ready.notify_one();
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closed = true;
    }
    m_ready.notify_all();
  }

  enum class Take { Got, Empty, Closed };
  Take TryTake(Packet& packet, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready.wait_for(lock, wait, [this] { return m_closed || !m_packets.empty(); });
    // Closed is checked before the queue, so packets still waiting when Close runs are never
    // handed out.
    if (m_closed) return Take::Closed;
    if (m_packets.empty()) return Take::Empty;
    packet = m_packets.front();
    m_packets.pop_front();
    return Take::Got;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Packet> m_packets;
  bool m_closed = false;
};

// The programmer's plug: which device, and whether a host holds it.
struct Plug {
  std::shared_ptr<Device> device;
  std::string name;
  std::atomic<bool> hostHeld{false};
};

class InProcessTransport final : public link::Transport {
 public:
  // The inbox is shared, so the device's sink can keep it alive after this transport is destroyed.
  explicit InProcessTransport(std::shared_ptr<Plug> plug)
      : m_plug(std::move(plug)), m_queue(std::make_shared<Inbox>()) {}
  ~InProcessTransport() override { Close(); }
  InProcessTransport(const InProcessTransport&) = delete;
  InProcessTransport& operator=(const InProcessTransport&) = delete;

  std::shared_ptr<Inbox> Queue() const { return m_queue; }

  // The decoder keeps state between frames, so writers are serialized. Every partial frame of a
  // call returns Ok, and a nonzero device result becomes Refused.
  IoResult Write(const link::Frame& frame) override {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_closed || Unplugged()) return IoResult::Gone;
    link::FrameResult decoded = m_decoder.Feed(frame);
    if (decoded.status == link::FrameStatus::NeedMore) return IoResult::Ok;
    if (decoded.status == link::FrameStatus::Rejected) return IoResult::Refused;
    return ApplyCall(*m_plug->device, decoded.call) == 0 ? IoResult::Ok : IoResult::Refused;
  }

  // Blocks in 20 ms slices until a packet, a close or an unplug arrives.
  IoResult Read(Packet& packet) override {
    for (;;) {
      switch (m_queue->TryTake(packet, kUnplugCheck)) {
        case Inbox::Take::Got: return IoResult::Ok;
        case Inbox::Take::Closed: return IoResult::Gone;
        case Inbox::Take::Empty: break;
      }
      // Outside the queue's lock: the device may hold its own lock while it calls the sink.
      if (Unplugged()) {
        // One last non-waiting take delivers a packet pushed before the unplug. Later Reads drain
        // any remaining packets the same way before returning Gone.
        return m_queue->TryTake(packet, std::chrono::milliseconds(0)) == Inbox::Take::Got ? IoResult::Ok
                                                                                                    : IoResult::Gone;
      }
    }
  }

  // May run twice, explicitly and from the destructor; both steps tolerate a repeat.
  void Close() override {
    m_closed = true;
    m_queue->Close();
    Release();
  }

  bool Alive() override { return !m_closed && !Unplugged(); }

 private:
  // An unplugged programmer frees its plug, as a replugged one is a new device to the host.
  bool Unplugged() {
    if (!m_plug->device->Unplugged()) return false;
    Release();
    return true;
  }

  void Release() {
    // The exchange clears hostHeld at most once per transport, so a later transport's hold isn't
    // wiped when this one closes after an unplug.
    if (!m_released.exchange(true)) m_plug->hostHeld = false;
  }

  const std::shared_ptr<Plug> m_plug;
  const std::shared_ptr<Inbox> m_queue;
  std::mutex m_writeMutex;
  link::FrameDecoder m_decoder;
  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_released{false};
};

class InProcessLister final : public link::DeviceLister {
 public:
  InProcessLister(std::shared_ptr<Device> device, std::string name) : m_plug(std::make_shared<Plug>()) {
    m_plug->device = std::move(device);
    m_plug->name = std::move(name);
  }

  std::vector<link::DeviceEntry> List() override {
    // While unplugged the device is not listed at all.
    if (m_plug->device->Unplugged()) return {};
    return {{.path = link::SimDevicePath(m_plug->name),
             .serial = m_plug->name,
             .node = {},
             .simulated = true,
             .busy = m_plug->hostHeld.load(),
             .open = [plug = m_plug] { return Open(plug); }}};
  }

 private:
  static link::OpenResult Open(const std::shared_ptr<Plug>& plug) {
    if (plug->device->Unplugged()) return {nullptr, link::kErrorFileNotFound};
    bool free = false;
    // Claims the plug atomically: of two concurrent opens, only one succeeds.
    if (!plug->hostHeld.compare_exchange_strong(free, true)) return {nullptr, link::kErrorSharingViolation};
    auto transport = std::make_unique<InProcessTransport>(plug);
    // The sink is set before OnConnect, so packets the device sends while connecting reach the new
    // inbox.
    plug->device->SetSink([queue = transport->Queue()](const Packet& packet) { queue->Push(packet); });
    plug->device->OnConnect();
    return {std::move(transport), 0};
  }

  std::shared_ptr<Plug> m_plug;
};

}  // namespace

// Maps each function to a device method, narrowing the arguments to the types that method takes.
// OtpSend passes the call's data buffer and its size.
int ApplyCall(Device& device, const link::Call& call) {
  const auto& a = call.args;
  switch (call.function) {
    case link::Function::SetLed: return device.SetLed(static_cast<int>(a[0]), static_cast<int>(a[1]));
    case link::Function::UartConfig: return device.UartConfig(static_cast<int>(a[0]));
    case link::Function::ZolIap: return device.ZolIap(static_cast<link::CommandCode>(a[0]), a[1], a[2], a[3]);
    case link::Function::SetZol: return device.SetZol(a[0]);
    case link::Function::OtpSend:
      return device.OtpSend(a[0], static_cast<std::uint32_t>(call.data.size()), call.data.data());
  }
  // Function values the switch does not handle give -1.
  return -1;
}

std::unique_ptr<link::DeviceLister> MakeInProcessLister(std::shared_ptr<Device> device, std::string name) {
  return std::make_unique<InProcessLister>(std::move(device), std::move(name));
}

}  // namespace torvex::sim
