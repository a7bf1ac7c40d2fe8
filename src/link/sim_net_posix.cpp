// Simulator sockets on Linux: SOCK_SEQPACKET Unix sockets, and the runtime directory they live in.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/sim_net.h"
#include "link/transport.h"

namespace torvex::link {

namespace simnet {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

long Result(ssize_t n) {
  if (n >= 0) return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kAgain : kFailed;
}

}  // namespace

long RawSend(Handle handle, const std::uint8_t* data, std::size_t size) {
  return Result(::send(handle, data, size, MSG_DONTWAIT | MSG_NOSIGNAL));
}

long RawRecv(Handle handle, std::uint8_t* data, std::size_t size) {
  return Result(::recv(handle, data, size, MSG_DONTWAIT));
}

void CloseHandle(Handle handle) {
  if (handle != kNoHandle) ::close(handle);
}

void Shutdown(Handle handle) { ::shutdown(handle, SHUT_RDWR); }

bool Poll(std::vector<PollItem>& items, int timeoutMs) {
  std::vector<pollfd> fds;
  fds.reserve(items.size());
  for (const PollItem& item : items) {
    const short events =
        static_cast<short>(((item.want & kReadable) != 0 ? POLLIN : 0) | ((item.want & kWritable) != 0 ? POLLOUT : 0));
    fds.push_back({item.want != 0 ? item.handle : -1, events, 0});
  }
  int r;
  do r = ::poll(fds.data(), fds.size(), timeoutMs);
  while (r < 0 && errno == EINTR);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const short got = r > 0 ? fds[i].revents : 0;
    items[i].got = static_cast<short>(((got & (POLLIN | POLLHUP | POLLERR)) != 0 ? kReadable : 0) |
                                      ((got & POLLOUT) != 0 ? kWritable : 0));
  }
  return r >= 0;
}

bool WaitFor(Handle handle, short want, int timeoutMs) {
  std::vector<PollItem> items{{handle, want}};
  return Poll(items, timeoutMs) && items[0].got != 0;
}

bool PeerGone(Handle handle) {
  pollfd p{handle, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) == 0 || (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) == 0) return false;
  // Hung up, but what was sent before counts until it has been read.
  std::uint8_t first = 0;
  return ::recv(handle, &first, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

Handle Connect(const std::string& node) {
  sockaddr_un addr{};
  if (!MakeAddress(node, addr)) {
    errno = ENAMETOOLONG;
    return kNoHandle;
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return kNoHandle;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return kNoHandle;
  }
  return fd;
}

namespace {

// Whether something listens at `node`. Only a refusal says no: a full backlog (EAGAIN) is a
// simulator too busy to accept right now, and anything we can't tell counts as alive.
bool Served(const std::string& node) {
  const Handle fd = Connect(node);
  if (fd != kNoHandle) {
    ::close(fd);
    return true;
  }
  return errno != ECONNREFUSED && errno != ENOENT;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool RemoveIfDead(const std::string& node) {
  struct stat before{};
  if (::lstat(node.c_str(), &before) != 0 || !S_ISSOCK(before.st_mode) || Served(node)) return false;
  // A new simulator may have moved its socket in since the refusal; only the dead one goes.
  struct stat now{};
  if (::lstat(node.c_str(), &now) != 0 || !SameFile(before, now)) return false;
  return ::unlink(node.c_str()) == 0;
}

bool Listen(const std::string& node, Listener& out, std::string& error) {
  sockaddr_un addr{};
  const std::string aside = node + "." + std::to_string(::getpid()) + ".new";
  if (!MakeAddress(aside, addr)) {
    error = node + ": path too long for a socket";
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const auto fail = [&](const std::string& why) {
    ::close(fd);
    ::unlink(aside.c_str());
    error = why;
    return false;
  };
  ::unlink(aside.c_str());  // left by an earlier process with our id that died
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    return fail(aside + ": " + std::strerror(errno));
  }
  // Only now does the name appear, already accepting. It never replaces a live simulator's.
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, node.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return fail(node + ": " + std::strerror(errno));
    if (Served(node)) return fail(node + ": another simulator is serving it");
    // What a dead simulator left (or, where the file system can't refuse to replace, nothing).
    if (::rename(aside.c_str(), node.c_str()) != 0) return fail(node + ": " + std::strerror(errno));
  }
  struct stat st{};
  out = {fd, node, ::lstat(node.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0};
  return true;
}

Handle Accept(const Listener& listener) {
  const int fd = ::accept4(listener.handle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return fd < 0 ? kNoHandle : fd;
}

void StopListening(Listener& listener) {
  if (listener.handle == kNoHandle) return;
  struct stat st{};
  if (::lstat(listener.node.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_ino) == listener.nodeId) {
    ::unlink(listener.node.c_str());
  }
  ::close(listener.handle);
  listener.handle = kNoHandle;
}

Waker::Waker() : m_handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() { CloseHandle(m_handle); }

void Waker::Wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_handle, &one, sizeof one);
}

void Waker::Drain() const {
  std::uint64_t drained = 0;
  [[maybe_unused]] const ssize_t n = ::read(m_handle, &drained, sizeof drained);
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace simnet

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string SimSocketPath(const std::string& runtimeDir, std::string_view name) {
  return runtimeDir + "/" + std::string(kSimSocketPrefix) + std::string(name) + std::string(kSimSocketSuffix);
}

namespace {

// Anyone who can enter the directory can connect to a simulator's socket or put one of their
// own in its place, so the directory must be ours and closed to everyone else. `follow`: the
// user named it and may reach it through a link; a predictable name in /tmp must not be one.
bool PrivateDirectory(const std::string& dir, unsigned uid, bool follow, std::string& error) {
  struct stat st{};
  const int got = follow ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st);
  if (got != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + ": not a directory";
    return false;
  }
  if (st.st_uid != uid) {
    error = dir + ": owned by another user";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    error = dir + ": open to other users (want mode 0700)";
    return false;
  }
  return true;
}

}  // namespace

std::string ResolveRuntimeDir(const char* torvexDir, const char* xdgDir, unsigned uid, const std::string& tmpRoot,
                              std::string& error) {
  if (torvexDir != nullptr && *torvexDir != '\0') {
    const std::string dir = torvexDir;
    if (::mkdir(dir.c_str(), 0700) == 0) {
      ::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST) {
      error = dir + ": " + std::strerror(errno);
      return {};
    }
    return PrivateDirectory(dir, uid, true, error) ? dir : std::string();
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
  return PrivateDirectory(dir, uid, false, error) ? dir : std::string();
}

std::string RuntimeDir(std::string* error) {
  std::string message;
  const std::string dir = ResolveRuntimeDir(std::getenv("TORVEX_RUNTIME_DIR"), std::getenv("XDG_RUNTIME_DIR"),
                                            ::getuid(), "/tmp", message);
  if (error != nullptr) *error = message;
  return dir;
}

}  // namespace torvex::link
#endif
