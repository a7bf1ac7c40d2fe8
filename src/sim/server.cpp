#include "sim/server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "link/transport.h"
#include "link/wire.h"
#include "sim/inprocess.h"

namespace torvex::sim {

namespace {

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

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool SomeoneListens(const sockaddr_un& addr) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return live;
}

void Note(const std::string& text) { std::fprintf(stderr, "torvex-sim: %s\n", text.c_str()); }

}  // namespace

// Packets from the device (on any of its threads) waiting for the serving thread to send them.
struct SimServer::Outbox {
  std::mutex mutex;
  std::deque<link::Packet> packets;
  bool hostPresent = false;
  bool closed = false;
  bool overflowNoted = false;
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ~Outbox() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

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

  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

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
  return link::SimDevicePath(m_options.name.empty() ? std::to_string(::getpid()) : m_options.name);
}

bool SimServer::Start(std::string& error) {
  if (m_thread.joinable() || m_listenFd >= 0) {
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
  m_socketPath = link::SimSocketPath(dir, m_options.name.empty() ? std::to_string(::getpid()) : m_options.name);
  sockaddr_un addr{};
  if (!MakeAddress(m_socketPath, addr)) {
    error = m_socketPath + ": path too long for a socket";
    return false;
  }
  if (m_outbox->wakeFd < 0) {
    error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }

  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (bound != 0 && errno == EADDRINUSE) {
    if (SomeoneListens(addr)) {
      ::close(fd);
      error = m_socketPath + ": another simulator is serving it";
      return false;
    }
    ::unlink(m_socketPath.c_str());  // left behind by a simulator that died
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (bound != 0 || ::listen(fd, 16) != 0) {
    error = m_socketPath + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  m_listenFd = fd;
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
    int fd;
    Clock::time_point deadline;
  };
  std::vector<Pending> pending;
  int host = -1;
  link::FrameDecoder decoder;

  const auto dropHost = [&](const char* why) {
    if (host < 0) return;
    m_outbox->SetHost(false);
    ::close(host);
    host = -1;
    decoder.Reset();
    if (m_options.verbose) Note(std::string("host dropped: ") + why);
  };

  // Frames from the host, each carried out on the device as it completes a call.
  const auto serveHost = [&] {
    std::array<std::uint8_t, link::kFrameSize + 1> buffer{};
    for (int i = 0; i < kFramesPerRound && host >= 0; ++i) {
      const ssize_t n = ::recv(host, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) return dropHost("disconnected");
      if (n != static_cast<ssize_t>(link::kFrameSize)) {
        Note("ignored a message of " + std::to_string(n) + " bytes");
        continue;
      }
      link::Frame frame{};
      std::copy_n(buffer.begin(), link::kFrameSize, frame.begin());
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
        if (host < 0 || m_outbox->packets.empty()) return false;
        packet = m_outbox->packets.front();
      }
      const ssize_t n = ::send(host, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n != static_cast<ssize_t>(packet.size())) {
        dropHost("send failed");
        return false;
      }
      std::lock_guard<std::mutex> lock(m_outbox->mutex);
      m_outbox->packets.pop_front();
    }
  };

  // A scenario's disconnect comes after its answer: the host gets what was sent before the plug
  // went, then loses the programmer.
  const auto unplug = [&] {
    const Clock::time_point deadline = Clock::now() + kLastPacketsTimeout;
    while (flush() && Clock::now() < deadline) {
      pollfd room{host, POLLOUT, 0};
      ::poll(&room, 1, kTickMs);
    }
    dropHost("the programmer was unplugged");
  };

  // The first byte a client sends: open or probe. False while it hasn't come.
  const auto greet = [&](int fd, bool unplugged) -> bool {
    std::uint8_t request[2] = {};
    const ssize_t n = ::recv(fd, request, sizeof request, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n != 1 || (request[0] != link::kSockOpen && request[0] != link::kSockProbe)) {
      ::close(fd);
      return true;
    }
    const std::uint8_t answer = unplugged ? link::kSockAbsent : host >= 0 ? link::kSockBusy : link::kSockFree;
    if (request[0] != link::kSockOpen || answer != link::kSockFree) {
      ::send(fd, &answer, 1, MSG_NOSIGNAL);
      ::close(fd);
      return true;
    }
    // Connected before the answer, so the host's first call finds the device ready; what the
    // device says on connecting is queued behind the answer.
    host = fd;
    m_outbox->SetHost(true);
    decoder.Reset();
    m_device->OnConnect();
    if (::send(fd, &answer, 1, MSG_NOSIGNAL) != 1) {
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
      wantOut = host >= 0 && !m_outbox->packets.empty();
    }
    std::vector<pollfd> fds;
    fds.push_back({m_outbox->wakeFd, POLLIN, 0});
    fds.push_back({m_listenFd, POLLIN, 0});
    fds.push_back({host, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0});
    for (const Pending& p : pending) fds.push_back({p.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), kTickMs) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      std::uint64_t drained = 0;
      [[maybe_unused]] const ssize_t n = ::read(m_outbox->wakeFd, &drained, sizeof drained);
    }
    if (m_stop) break;

    const bool unplugged = m_device->Unplugged();
    if (unplugged && host >= 0) unplug();
    if (host >= 0 && fds[2].revents != 0) serveHost();

    std::vector<Pending> waiting;
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const Pending& p = pending[i];
      if (fds[3 + i].revents != 0 && greet(p.fd, unplugged)) continue;
      if (now >= p.deadline) {
        ::close(p.fd);
      } else {
        waiting.push_back(p);
      }
    }
    pending = std::move(waiting);

    if (fds[1].revents != 0) {
      for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        pending.push_back({fd, now + kGreetingTimeout});
      }
    }
    flush();
  }

  // Unplugged: the socket goes first so nobody finds a programmer that is leaving.
  ::unlink(m_socketPath.c_str());
  ::close(m_listenFd);
  m_listenFd = -1;
  dropHost("the simulator stopped");
  for (const Pending& p : pending) ::close(p.fd);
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
