#include "sim/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "link/sim_net.h"
#include "link/transport.h"
#include "link/wire.h"
#include "sim/inprocess.h"

namespace torvex::sim {

namespace {

namespace net = link::simnet;
using Clock = std::chrono::steady_clock;

// How often the loop looks at Device::Unplugged(), which has no notification of its own.
constexpr int kTickMs = 20;
// A client that connects and says nothing is dropped after this long.
constexpr std::chrono::seconds kGreetingTimeout{2};
// Packets held for a host that doesn't read; past this the newest are lost, as when a real
// programmer's reports overrun the host's buffer.
constexpr std::size_t kOutboxLimit = 4096;
// Frames taken from the host per round, so queued packets still get out under a flood.
constexpr int kFramesPerRound = 64;
// How long an unplugging programmer waits for a host that doesn't read to take its last packets.
constexpr std::chrono::seconds kLastPacketsTimeout{1};

void Note(const std::string& text) { std::fprintf(stderr, "torvex-sim: %s\n", text.c_str()); }

}  // namespace

// Packets from the device (on any of its threads) waiting for the serving thread to send them.
struct SimServer::Outbox {
  std::mutex mutex;
  std::deque<link::Packet> packets;
  bool hostPresent = false;
  bool closed = false;
  bool overflowNoted = false;
  const net::Waker waker;

  void Push(const link::Packet& packet) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (closed || !hostPresent) return;  // nobody plugged in to hear it
      if (packets.size() >= kOutboxLimit) {
        if (!overflowNoted) Note("host isn't reading; dropping status packets");
        overflowNoted = true;
        return;
      }
      packets.push_back(packet);
    }
    Wake();
  }

  void Wake() const { waker.Wake(); }

  void SetHost(bool present) {
    std::lock_guard<std::mutex> lock(mutex);
    hostPresent = present;
    overflowNoted = false;
    packets.clear();
  }
};

SimServer::SimServer(std::shared_ptr<Device> device, ServerOptions options)
    : m_device(std::move(device)), m_options(std::move(options)), m_outbox(std::make_shared<Outbox>()) {}

SimServer::~SimServer() { Stop(); }

std::string SimServer::DevicePath() const {
  return link::SimDevicePath(m_options.name.empty() ? std::to_string(net::ProcessId()) : m_options.name);
}

bool SimServer::Start(std::string& error) {
  if (m_thread.joinable() || m_listener.handle != net::kNoHandle) {
    error = "already serving";
    return false;
  }
  if (!m_options.name.empty() && !IsValidSimName(m_options.name)) {
    error = "bad simulator name '" + m_options.name + "'";
    return false;
  }
  std::string dir = m_options.runtimeDir;
  if (dir.empty()) dir = link::RuntimeDir(&error);
  if (dir.empty()) return false;
  m_socketPath = link::SimSocketPath(dir, m_options.name.empty() ? std::to_string(net::ProcessId()) : m_options.name);
  if (!m_outbox->waker.Valid()) {
    error = "cannot make the wake-up channel";
    return false;
  }
  if (!net::Listen(m_socketPath, m_listener, error)) return false;
  m_stop = false;
  m_device->SetSink([outbox = m_outbox](const link::Packet& packet) { outbox->Push(packet); });
  m_thread = std::thread(&SimServer::Serve, this);
  return true;
}

void SimServer::Stop() {
  if (!m_thread.joinable()) return;
  m_stop = true;
  m_outbox->Wake();
  m_thread.join();
}

void SimServer::Serve() {
  struct Pending {
    std::unique_ptr<net::Channel> channel;
    Clock::time_point deadline;
  };
  std::vector<Pending> pending;
  // Their connections end whenever the programmer is unplugged or plugged in again: a watcher
  // then hears of a removal, and a new greeting tells it what is there now.
  std::vector<std::unique_ptr<net::Channel>> watchers;
  bool unplugSeen = false;
  std::unique_ptr<net::Channel> host;
  link::FrameDecoder decoder;

  const auto dropHost = [&](const char* why) {
    if (!host) return;
    m_outbox->SetHost(false);
    host.reset();
    decoder.Reset();
    if (m_options.verbose) Note(std::string("host dropped: ") + why);
  };

  // Frames from the host, each carried out on the device as it completes a call.
  const auto serveHost = [&] {
    for (int i = 0; i < kFramesPerRound && host; ++i) {
      link::Frame frame{};
      std::size_t size = 0;
      const net::Channel::Io io = host->Receive(frame.data(), frame.size(), &size);
      if (io == net::Channel::Io::Again) return;
      if (io == net::Channel::Io::Closed) return dropHost("disconnected");
      if (io == net::Channel::Io::OtherSize) {
        Note("ignored a message of " + std::to_string(size) + " bytes");
        continue;
      }
      const link::FrameResult decoded = decoder.Feed(frame);
      if (decoded.status == link::FrameStatus::Rejected) {
        Note("rejected a frame: " + std::string(link::FrameErrorName(decoded.error)));
      } else if (decoded.status == link::FrameStatus::Complete) {
        ApplyCall(*m_device, decoded.call);  // the wire carries no answer; packets report
      }
    }
  };

  // Sends what is queued while the host takes it; true when some is left for lack of room.
  const auto flush = [&] {
    for (;;) {
      link::Packet packet{};
      {
        std::lock_guard<std::mutex> lock(m_outbox->mutex);
        if (!host) return false;
        if (m_outbox->packets.empty()) break;
        packet = m_outbox->packets.front();
      }
      const net::Channel::Io io = host->Send(packet.data(), packet.size());
      if (io == net::Channel::Io::Again) return true;
      if (io != net::Channel::Io::Ok) {
        dropHost("send failed");
        return false;
      }
      std::lock_guard<std::mutex> lock(m_outbox->mutex);
      m_outbox->packets.pop_front();
    }
    const net::Channel::Io io = host->Flush();
    if (io == net::Channel::Io::Closed) dropHost("send failed");
    return io == net::Channel::Io::Again;
  };

  // A scenario's disconnect comes after its answer: the host gets what was sent before the plug
  // went, then loses the programmer.
  const auto unplug = [&] {
    const Clock::time_point deadline = Clock::now() + kLastPacketsTimeout;
    while (flush() && Clock::now() < deadline) net::WaitFor(host->handle(), net::kWritable, kTickMs);
    dropHost("the programmer was unplugged");
  };

  // The first byte a client sends: open or probe. False while it hasn't come.
  const auto greet = [&](Pending& client, bool unplugged) -> bool {
    std::uint8_t request = 0;
    const net::Channel::Io io = client.channel->Receive(&request, 1);
    if (io == net::Channel::Io::Again) return false;
    if (io != net::Channel::Io::Ok ||
        (request != link::kSockOpen && request != link::kSockProbe && request != link::kSockWatch)) {
      return true;
    }
    const std::uint8_t answer = unplugged ? link::kSockAbsent : host ? link::kSockBusy : link::kSockFree;
    if (request == link::kSockWatch) {
      if (client.channel->Send(&answer, 1) == net::Channel::Io::Ok) watchers.push_back(std::move(client.channel));
      return true;
    }
    if (request != link::kSockOpen || answer != link::kSockFree) {
      client.channel->Send(&answer, 1);
      return true;
    }
    // Connected before the answer, so the host's first call finds the device ready; what the
    // device says on connecting is queued behind the answer.
    host = std::move(client.channel);
    m_outbox->SetHost(true);
    decoder.Reset();
    m_device->OnConnect();
    if (host->Send(&answer, 1) != net::Channel::Io::Ok) {
      dropHost("left before the answer");
    } else if (m_options.verbose) {
      Note("host connected");
    }
    return true;
  };

  while (!m_stop) {
    bool wantOut = false;
    {
      std::lock_guard<std::mutex> lock(m_outbox->mutex);
      wantOut = host && (!m_outbox->packets.empty() || host->HasPending());
    }
    std::vector<net::PollItem> items;
    items.push_back({m_outbox->waker.handle(), net::kReadable});
    items.push_back({m_listener.handle, net::kReadable});
    items.push_back({host ? host->handle() : net::kNoHandle,
                     static_cast<short>(host ? net::kReadable | (wantOut ? net::kWritable : 0) : 0)});
    for (const Pending& p : pending) items.push_back({p.channel->handle(), net::kReadable});
    const std::size_t firstWatcher = items.size();
    for (const auto& w : watchers) items.push_back({w->handle(), net::kReadable});
    if (!net::Poll(items, kTickMs)) break;
    if (items[0].got != 0) m_outbox->waker.Drain();
    if (m_stop) break;

    const bool unplugged = m_device->Unplugged();
    if (unplugged && host) unplug();
    if (unplugged != unplugSeen) watchers.clear();
    unplugSeen = unplugged;
    if (host && items[2].got != 0) serveHost();

    // A watcher says nothing after its greeting: what it sends is dropped, its end forgotten.
    std::vector<std::unique_ptr<net::Channel>> stillWatching;
    for (std::size_t i = 0; i < watchers.size(); ++i) {
      bool ended = false;
      if (items[firstWatcher + i].got != 0) {
        std::uint8_t ignored = 0;
        net::Channel::Io io;
        while ((io = watchers[i]->Receive(&ignored, 1)) == net::Channel::Io::Ok || io == net::Channel::Io::OtherSize) {
        }
        ended = io == net::Channel::Io::Closed;
      }
      if (!ended) stillWatching.push_back(std::move(watchers[i]));
    }
    watchers = std::move(stillWatching);

    std::vector<Pending> waiting;
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      if (items[3 + i].got != 0 && greet(p, unplugged)) continue;
      if (now < p.deadline) waiting.push_back(std::move(p));
    }
    pending = std::move(waiting);

    if (items[1].got != 0) {
      for (;;) {
        const net::Handle accepted = net::Accept(m_listener);
        if (accepted == net::kNoHandle) break;
        pending.push_back({std::make_unique<net::Channel>(accepted, net::kSimFraming), now + kGreetingTimeout});
      }
    }
    flush();
  }

  net::StopListening(m_listener);
  dropHost("the simulator stopped");
  pending.clear();
  watchers.clear();
  std::lock_guard<std::mutex> lock(m_outbox->mutex);
  m_outbox->closed = true;
}

bool IsValidSimName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool ParseSimArgs(const std::vector<std::string>& args, SimArgs& out, std::string& error) {
  out = SimArgs{};
  out.device.speed = 1.0;  // a simulator run by hand keeps the real programmer's pace
  out.server.verbose = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--keep-chip") {
      out.device.keepChip = true;
    } else if ((arg == "--speed" || arg == "--scenario" || arg == "--state" || arg == "--name") && !hasValue) {
      error = arg + " needs a value";
      return false;
    } else if (arg == "--speed") {
      const std::string& text = args[++i];
      char* end = nullptr;
      const double speed = std::strtod(text.c_str(), &end);
      if (text.empty() || end != text.c_str() + text.size() || !(speed >= 0.0) || speed > 1e6) {
        error = "bad --speed: " + text;
        return false;
      }
      out.device.speed = speed;
    } else if (arg == "--scenario") {
      out.device.scenarioFile = args[++i];
    } else if (arg == "--state") {
      out.device.stateFile = args[++i];
    } else if (arg == "--name") {
      const std::string& name = args[++i];
      if (!IsValidSimName(name)) {
        error = "bad --name: '" + name + "' (letters, digits, '-' and '_' only)";
        return false;
      }
      out.server.name = name;
    } else {
      error = "unknown argument: " + arg;
      return false;
    }
  }
  return true;
}

}  // namespace torvex::sim
