// The client side of simulator sockets: finding them in the runtime directory, the greeting,
// and frames and packets as SOCK_SEQPACKET messages of 64 bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "link/transport.h"

namespace torvex::link {

namespace {

using namespace std::string_view_literals;

constexpr int kProbeTimeoutMs = 500;
constexpr int kOpenTimeoutMs = 2000;
// Upper bound on how late a blocked Read or Write notices Close when no wake-up reaches it.
constexpr int kWakeCheckMs = 100;

// A connected, non-blocking SOCK_SEQPACKET socket, or -1 with errno set.
int Connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, timeoutMs);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// Sends `request` and returns the server's one-byte answer; nullopt when it doesn't come.
std::optional<std::uint8_t> Greet(int fd, std::uint8_t request, int timeoutMs) {
  if (::send(fd, &request, 1, MSG_NOSIGNAL) != 1) return std::nullopt;
  if (!WaitFor(fd, POLLIN, timeoutMs)) return std::nullopt;
  std::uint8_t answer = 0;
  if (::recv(fd, &answer, 1, MSG_DONTWAIT) != 1) return std::nullopt;
  return answer;
}

class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(int fd) : m_fd(fd) {}
  ~SocketTransport() override { ::close(m_fd); }
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  IoResult Write(const Frame& frame) override {
    for (;;) {
      if (m_closed || m_gone) return IoResult::Gone;
      const ssize_t n = ::send(m_fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(frame.size())) return IoResult::Ok;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        WaitFor(m_fd, POLLOUT, kWakeCheckMs);
        continue;
      }
      m_gone = true;
      return IoResult::Gone;
    }
  }

  IoResult Read(Packet& packet) override {
    // One byte more than a packet, so a longer message shows as the wrong size.
    std::array<std::uint8_t, kPacketSize + 1> buffer{};
    for (;;) {
      if (m_closed) return IoResult::Gone;
      const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(kPacketSize)) {
        std::copy_n(buffer.begin(), kPacketSize, packet.begin());
        return IoResult::Ok;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        WaitFor(m_fd, POLLIN, kWakeCheckMs);
        continue;
      }
      if (n <= 0) {
        m_gone = true;
        return IoResult::Gone;
      }
      // Any other size is no status packet: skip it like a stray report.
    }
  }

  void Close() override {
    m_closed = true;
    ::shutdown(m_fd, SHUT_RDWR);  // wakes a Read or Write waiting in poll at once
  }

  bool Alive() override {
    if (m_closed || m_gone) return false;
    pollfd p{m_fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 0 || (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) == 0) return true;
    // The simulator has hung up, but what it sent before counts until it has been read.
    std::uint8_t first = 0;
    return ::recv(m_fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

 private:
  const int m_fd;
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
      const int fd = Connect(path);
      if (fd < 0) continue;  // a socket left behind by a simulator that died
      const std::optional<std::uint8_t> answer = Greet(fd, kSockProbe, kProbeTimeoutMs);
      ::close(fd);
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

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

OpenResult OpenSimSocket(const std::string& socketPath) {
  const int fd = Connect(socketPath);
  if (fd < 0) return {nullptr, kErrorFileNotFound};
  const std::optional<std::uint8_t> answer = Greet(fd, kSockOpen, kOpenTimeoutMs);
  if (answer == kSockFree) return {std::make_unique<SocketTransport>(fd), 0};
  ::close(fd);
  if (answer == kSockBusy) return {nullptr, kErrorSharingViolation};
  if (answer == kSockAbsent) return {nullptr, kErrorFileNotFound};
  return {nullptr, kErrorGenFailure};
}

std::unique_ptr<DeviceLister> MakeSocketLister(std::string runtimeDir) {
  return std::make_unique<SocketLister>(std::move(runtimeDir));
}

std::string SimSocketPath(const std::string& runtimeDir, std::string_view name) {
  return runtimeDir + "/" + std::string(kSimSocketPrefix) + std::string(name) + std::string(kSimSocketSuffix);
}

std::string ResolveRuntimeDir(const char* torvexDir, const char* xdgDir, unsigned uid, const std::string& tmpRoot,
                              std::string& error) {
  if (torvexDir != nullptr && *torvexDir != '\0') {
    const std::string dir = torvexDir;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      error = dir + ": " + std::strerror(errno);
      return {};
    }
    if (!IsDirectory(dir)) {
      error = dir + ": not a directory";
      return {};
    }
    return dir;
  }
  if (xdgDir != nullptr && *xdgDir != '\0' && IsDirectory(xdgDir)) return xdgDir;

  // A shared /tmp: only a directory of our own that nobody else can enter will do.
  const std::string dir = tmpRoot + "/torvex-sim-" + std::to_string(uid);
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);  // whatever the umask took away
  } else if (errno != EEXIST) {
    error = dir + ": " + std::strerror(errno);
    return {};
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + ": not a directory";
    return {};
  }
  if (st.st_uid != uid) {
    error = dir + ": owned by another user";
    return {};
  }
  if ((st.st_mode & 077) != 0) {
    error = dir + ": open to other users (want mode 0700)";
    return {};
  }
  return dir;
}

std::string RuntimeDir(std::string* error) {
  std::string message;
  const std::string dir = ResolveRuntimeDir(std::getenv("TORVEX_RUNTIME_DIR"), std::getenv("XDG_RUNTIME_DIR"),
                                            ::getuid(), "/tmp", message);
  if (error != nullptr) *error = message;
  return dir;
}

}  // namespace torvex::link
