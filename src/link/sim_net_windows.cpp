// Simulator sockets on Windows: TCP on 127.0.0.1 (Winsock). The simulator's file in the runtime
// directory, named like the Unix socket elsewhere, holds the port in decimal; the file appears
// only once the port is listening, whole (written aside, then renamed into place).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "link/sim_net.h"
#include "link/transport.h"

namespace torvex::link {

namespace simnet {

namespace {

// Runs WSAStartup once, on the first call from any function here; the result is cached in a
// function-local static, so a failed start is never retried and every later call reports it again.
bool Started() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET S(Handle handle) { return static_cast<SOCKET>(handle); }

std::string SocketError(const char* what) { return std::string(what) + ": Winsock error " + std::to_string(::WSAGetLastError()); }

// Counts, 0 included, pass through unchanged; a would-block or interrupted call becomes kAgain and
// any other error kFailed.
long Result(int n) {
  if (n >= 0) return n;
  const int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR ? kAgain : kFailed;
}

void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}

// Small messages that each wait for an answer: no waiting to fill a segment.
void SetNoDelay(SOCKET s) {
  const BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// The port a node file names; 0 when it names none.
unsigned short ReadPort(const std::string& node) {
  // A missing or unreadable file leaves the buffer empty, so strtoul parses nothing and the result
  // is 0; at most 15 bytes are read, keeping a terminating zero.
  std::ifstream file(node, std::ios::binary);
  char text[16] = {};
  file.read(text, sizeof text - 1);
  char* end = nullptr;
  const unsigned long port = std::strtoul(text, &end, 10);
  // Text with no leading digits, port 0 and anything above 65535 give 0: "8080" followed by a
  // newline gives 8080, "70000" gives 0.
  if (end == text || port == 0 || port > 65535) return 0;
  return static_cast<unsigned short>(port);
}

}  // namespace

long RawSend(Handle handle, const std::uint8_t* data, std::size_t size) {
  return Result(::send(S(handle), reinterpret_cast<const char*>(data), static_cast<int>(size), 0));
}

long RawRecv(Handle handle, std::uint8_t* data, std::size_t size) {
  return Result(::recv(S(handle), reinterpret_cast<char*>(data), static_cast<int>(size), 0));
}

void CloseHandle(Handle handle) {
  if (handle != kNoHandle) ::closesocket(S(handle));
}

void Shutdown(Handle handle) { ::shutdown(S(handle), SD_BOTH); }

// Returns false only when WSAPoll itself fails; a timeout with nothing ready returns true with
// every got left at 0.
bool Poll(std::vector<PollItem>& items, int timeoutMs) {
  // WSAPoll refuses what it can't watch, so only the watched items go in.
  std::vector<WSAPOLLFD> fds;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].got = 0;
    if (items[i].want == 0 || items[i].handle == kNoHandle) continue;
    const short events = static_cast<short>(((items[i].want & kReadable) != 0 ? POLLRDNORM : 0) |
                                            ((items[i].want & kWritable) != 0 ? POLLWRNORM : 0));
    fds.push_back({S(items[i].handle), events, 0});
    index.push_back(i);
  }
  // With no socket to watch there is nothing for WSAPoll to wait on, so the call just sleeps out
  // the timeout.
  if (fds.empty()) {
    ::Sleep(static_cast<DWORD>(timeoutMs));
    return true;
  }
  const int r = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (r < 0) return false;
  for (std::size_t k = 0; k < fds.size(); ++k) {
    const short got = fds[k].revents;
    // Hang-up, error and invalid-socket results count as readable, so a reader wakes and learns of
    // the end from its next recv.
    items[index[k]].got = static_cast<short>(((got & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0 ? kReadable : 0) |
                                             ((got & POLLWRNORM) != 0 ? kWritable : 0));
  }
  return true;
}

bool WaitFor(Handle handle, short want, int timeoutMs) {
  std::vector<PollItem> items{{handle, want}};
  return Poll(items, timeoutMs) && items[0].got != 0;
}

bool PeerGone(Handle handle) {
  // A zero timeout makes this an immediate check; an idle open connection is not readable and so
  // counts as alive.
  if (!WaitFor(handle, kReadable, 0)) return false;
  // Readable: data (still counts until read), or the end of the connection.
  char first = 0;
  const int n = ::recv(S(handle), &first, 1, MSG_PEEK);
  // MSG_PEEK leaves any byte for the real reader; 0 means the peer closed, and any error but
  // would-block means the connection is broken.
  return n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

Handle Connect(const std::string& node) {
  if (!Started()) return kNoHandle;
  const unsigned short port = ReadPort(node);
  if (port == 0) return kNoHandle;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoHandle;
  const sockaddr_in addr = Loopback(port);
  // The connect runs while the socket still blocks, so it finishes or fails here; only afterwards
  // does the socket become non-blocking.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return kNoHandle;
  }
  SetNoDelay(s);
  SetNonBlocking(s);
  return static_cast<Handle>(s);
}

bool RemoveIfDead(const std::string& node) {
  if (!Started()) return false;
  // The port is read before probing so the re-read below can tell whether the file was replaced
  // meanwhile.
  const unsigned short port = ReadPort(node);
  if (const Handle live = Connect(node); live != kNoHandle) {
    CloseHandle(live);
    return false;
  }
  // A new simulator may have renamed its file in since; only the dead one's goes, before its
  // port can serve something else.
  if (ReadPort(node) != port) return false;
  return ::DeleteFileA(node.c_str()) != 0;
}

bool Listen(const std::string& node, Listener& out, std::string& error) {
  if (!Started()) {
    error = SocketError("WSAStartup");
    return false;
  }
  // A file whose port still accepts a connection belongs to a running simulator; one that refuses
  // is overwritten below.
  const Handle live = Connect(node);
  if (live != kNoHandle) {
    CloseHandle(live);
    error = node + ": another simulator is serving it";
    return false;
  }
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    error = SocketError("socket");
    return false;
  }
  sockaddr_in addr = Loopback(0);  // any free port; the file tells which
  int size = sizeof addr;
  // getsockname fills in the port the system chose for the port-0 bind, which is the number the
  // file records.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    error = SocketError("127.0.0.1");
    ::closesocket(s);
    return false;
  }
  SetNonBlocking(s);
  // The process id in the temporary name keeps two processes listening on the same node from
  // writing the same aside file.
  const std::string aside = node + "." + std::to_string(ProcessId()) + ".new";
  {
    std::ofstream file(aside, std::ios::binary | std::ios::trunc);
    file << ntohs(addr.sin_port) << "\n";
    // Closing before the check makes a failed flush show up in the stream state.
    file.close();
    if (!file) {
      error = aside + ": cannot write";
      ::closesocket(s);
      return false;
    }
  }
  // Replacing the file in one move means a reader sees the old port or the whole new one, never a
  // partly written file.
  if (!::MoveFileExA(aside.c_str(), node.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = node + ": cannot write (error " + std::to_string(::GetLastError()) + ")";
    ::DeleteFileA(aside.c_str());
    ::closesocket(s);
    return false;
  }
  // The third field holds the port, which StopListening compares with the file before deleting it.
  out = {static_cast<Handle>(s), node, ntohs(addr.sin_port)};
  return true;
}

Handle Accept(const Listener& listener) {
  // The listener is non-blocking, so with no pending connection accept fails and the caller gets
  // kNoHandle.
  const SOCKET s = ::accept(S(listener.handle), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoHandle;
  SetNoDelay(s);
  SetNonBlocking(s);
  return static_cast<Handle>(s);
}

void StopListening(Listener& listener) {
  if (listener.handle == kNoHandle) return;
  // The file goes only while it still names this listener's port, so a file another simulator has
  // since renamed into place survives.
  if (ReadPort(listener.node) == listener.nodeId) ::DeleteFileA(listener.node.c_str());
  ::closesocket(S(listener.handle));
  listener.handle = kNoHandle;
}

// A UDP socket that sends to itself: the one kind of wake-up WSAPoll can wait for.
Waker::Waker() {
  if (!Started()) return;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr = Loopback(0);
  int size = sizeof addr;
  // Binding to port 0 and connecting to the address getsockname reports makes the socket its own
  // peer, so Wake and Drain need no address.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0 ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return;
  }
  SetNonBlocking(s);
  m_handle = static_cast<Handle>(s);
}

Waker::~Waker() { CloseHandle(m_handle); }

// Each call queues one one-byte datagram; the send result is ignored.
void Waker::Wake() const {
  const char one = 1;
  ::send(S(m_handle), &one, 1, 0);
}

void Waker::Drain() const {
  char buffer[64];
  // Reads datagrams until the non-blocking recv stops returning data, so several Wake calls are
  // consumed at once.
  while (::recv(S(m_handle), buffer, sizeof buffer, 0) > 0) {
  }
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

}  // namespace simnet

std::string SimSocketPath(const std::string& runtimeDir, std::string_view name) {
  // A directory given with forward slashes (as under an emulator) keeps them.
  const char separator = runtimeDir.find('\\') == std::string::npos && runtimeDir.find('/') != std::string::npos ? '/' : '\\';
  return runtimeDir + separator + std::string(kSimSocketPrefix) + std::string(name) + std::string(kSimSocketSuffix);
}

std::string ResolveRuntimeDir(const char* torvexDir, const char* localAppData, unsigned, const std::string&,
                              std::string& error) {
  std::string dir;
  // The explicit variable wins over LOCALAPPDATA, and an empty value counts as unset.
  if (torvexDir != nullptr && *torvexDir != '\0') {
    dir = torvexDir;
  } else if (localAppData != nullptr && *localAppData != '\0') {
    dir = std::string(localAppData) + "\\torvex\\sim";
  } else {
    error = "neither TORVEX_RUNTIME_DIR nor LOCALAPPDATA is set";
    return {};
  }
  std::error_code ec;
  // A failure to create is not reported by itself; the is_directory check decides, so an existing
  // directory passes and a path naming a file fails.
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) {
    error = dir + ": not a directory";
    return {};
  }
  return dir;
}

std::string RuntimeDir(std::string* error) {
  std::string message;
  const std::string dir = ResolveRuntimeDir(std::getenv("TORVEX_RUNTIME_DIR"), std::getenv("LOCALAPPDATA"), 0, {}, message);
  // The message is copied even when empty, so a caller's earlier error text is cleared on success.
  if (error != nullptr) *error = message;
  return dir;
}

}  // namespace torvex::link
#endif
