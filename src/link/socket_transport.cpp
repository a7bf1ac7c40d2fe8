// The client side of simulator sockets: finding them in the runtime directory, the greeting,
// and frames and packets as messages of 64 bytes (sim_net.h has the sockets of each system).
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "link/sim_net.h"
#include "link/transport.h"

namespace torvex::link {

namespace {

using simnet::Channel;

#ifndef TORVEX_TIME_SCALE
#define TORVEX_TIME_SCALE 1
#endif
// A sanitizer build answers several times slower, and a listing must not drop its simulators.
constexpr int kProbeTimeoutMs = 500 * TORVEX_TIME_SCALE;
constexpr int kOpenTimeoutMs = 2000;
// Upper bound on how late a blocked Read or Write notices Close when no wake-up reaches it.
constexpr int kWakeCheckMs = 100;

// Sends `request` and returns the server's one-byte answer; nullopt when it doesn't come.
std::optional<std::uint8_t> Greet(Channel& channel, std::uint8_t request, int timeoutMs) {
  if (channel.SendAll(&request, 1, timeoutMs, [] { return true; }) != Channel::Io::Ok) return std::nullopt;
  if (!simnet::WaitFor(channel.handle(), simnet::kReadable, timeoutMs)) return std::nullopt;
  std::uint8_t answer = 0;
  if (channel.Receive(&answer, 1) != Channel::Io::Ok) return std::nullopt;
  return answer;
}

class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(std::unique_ptr<Channel> channel) : m_channel(std::move(channel)) {}

  IoResult Write(const Frame& frame) override {
    std::lock_guard<std::mutex> lock(m_writing);  // a stream's frames must not interleave
    if (m_closed || m_gone) return IoResult::Gone;
    const Channel::Io io =
        m_channel->SendAll(frame.data(), frame.size(), kWakeCheckMs, [this] { return !m_closed && !m_gone; });
    if (io == Channel::Io::Ok) return IoResult::Ok;
    m_gone = true;
    return IoResult::Gone;
  }

  IoResult Read(Packet& packet) override {
    for (;;) {
      if (m_closed) return IoResult::Gone;
      switch (m_channel->Receive(packet.data(), packet.size())) {
        case Channel::Io::Ok:
          return IoResult::Ok;
        case Channel::Io::Again:
          simnet::WaitFor(m_channel->handle(), simnet::kReadable, kWakeCheckMs);
          break;
        case Channel::Io::Closed:
          m_gone = true;
          return IoResult::Gone;
        case Channel::Io::OtherSize:
          break;  // no status packet: skip it like a stray report
      }
    }
  }

  void Close() override {
    m_closed = true;
    simnet::Shutdown(m_channel->handle());  // wakes a Read or Write waiting in poll at once
  }

  bool Alive() override {
    if (m_closed || m_gone) return false;
    return !simnet::PeerGone(m_channel->handle());
  }

 private:
  const std::unique_ptr<Channel> m_channel;
  std::mutex m_writing;
  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_gone{false};
};

class SocketLister final : public DeviceLister {
 public:
  explicit SocketLister(std::string runtimeDir) : m_dir(std::move(runtimeDir)) {}

  std::vector<DeviceEntry> List() override {
    const std::string dir = m_dir.empty() ? RuntimeDir() : m_dir;
    if (dir.empty()) return {};
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(dir, ec)) {
      const std::string file = item.path().filename().string();
      if (file.size() > kSimSocketPrefix.size() + kSimSocketSuffix.size() && file.starts_with(kSimSocketPrefix) &&
          file.ends_with(kSimSocketSuffix)) {
        names.push_back(file.substr(kSimSocketPrefix.size(),
                                    file.size() - kSimSocketPrefix.size() - kSimSocketSuffix.size()));
      }
    }
    std::sort(names.begin(), names.end());

    std::vector<DeviceEntry> entries;
    for (const std::string& name : names) {
      const std::string path = SimSocketPath(dir, name);
      const simnet::Handle handle = simnet::Connect(path);
      if (handle == simnet::kNoHandle) {
        // Left by a simulator that was killed: it goes, so nobody (a directory watch included)
        // takes it for a programmer again.
        simnet::RemoveIfDead(path);
        continue;
      }
      Channel channel(handle, simnet::kSimFraming);
      const std::optional<std::uint8_t> answer = Greet(channel, kSockProbe, kProbeTimeoutMs);
      if (answer != kSockFree && answer != kSockBusy) continue;
      entries.push_back({.path = SimDevicePath(name),
                         .serial = name,
                         .node = path,
                         .simulated = true,
                         .busy = answer == kSockBusy,
                         .open = [path] { return OpenSimSocket(path); }});
    }
    return entries;
  }

 private:
  std::string m_dir;
};

}  // namespace

OpenResult OpenSimSocket(const std::string& socketPath) {
  const simnet::Handle handle = simnet::Connect(socketPath);
  if (handle == simnet::kNoHandle) return {nullptr, kErrorFileNotFound};
  auto channel = std::make_unique<Channel>(handle, simnet::kSimFraming);
  const std::optional<std::uint8_t> answer = Greet(*channel, kSockOpen, kOpenTimeoutMs);
  if (answer == kSockFree) return {std::make_unique<SocketTransport>(std::move(channel)), 0};
  if (answer == kSockBusy) return {nullptr, kErrorSharingViolation};
  if (answer == kSockAbsent) return {nullptr, kErrorFileNotFound};
  return {nullptr, kErrorGenFailure};
}

std::unique_ptr<DeviceLister> MakeSocketLister(std::string runtimeDir) {
  return std::make_unique<SocketLister>(std::move(runtimeDir));
}

}  // namespace torvex::link
