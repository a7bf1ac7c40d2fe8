// The sockets simulators are served on, for the client (socket_transport.cpp) and the server
// (sim/server.cpp) alike. On Linux a simulator is a SOCK_SEQPACKET Unix socket in the runtime
// directory, which keeps every message's bounds. Windows serves TCP on 127.0.0.1 instead: the
// file in the runtime directory holds the port, and as a byte stream has no bounds, Channel cuts
// it into messages of the size the conversation is at (the one-byte greeting, then 64 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvex::link::simnet {

#ifdef _WIN32
using Handle = std::uintptr_t;  // SOCKET
inline constexpr Handle kNoHandle = ~Handle{0};
#else
using Handle = int;
inline constexpr Handle kNoHandle = -1;
#endif

// Whether a socket keeps message bounds (SOCK_SEQPACKET) or is a byte stream (TCP).
enum class Framing : std::uint8_t { Messages, Stream };

// The framing this system's simulator sockets have.
#ifdef _WIN32
inline constexpr Framing kSimFraming = Framing::Stream;
#else
inline constexpr Framing kSimFraming = Framing::Messages;
#endif

// Raw non-blocking transfers: bytes moved (> 0), or one of these.
inline constexpr long kAgain = -1;   // nothing now; wait and retry
inline constexpr long kFailed = -2;  // the connection is broken
long RawSend(Handle handle, const std::uint8_t* data, std::size_t size);
// 0 when the peer has closed the connection.
long RawRecv(Handle handle, std::uint8_t* data, std::size_t size);
void CloseHandle(Handle handle);
// Ends both directions, waking a poll on the handle where the system does.
void Shutdown(Handle handle);

inline constexpr short kReadable = 1;
inline constexpr short kWritable = 2;
struct PollItem {
  Handle handle;
  short want;      // kReadable | kWritable; 0 or kNoHandle: not watched
  short got = 0;   // what is ready (an error or hang-up counts as readable)
};
// Waits until one item is ready or `timeoutMs` passes; false on a failure of the wait itself.
bool Poll(std::vector<PollItem>& items, int timeoutMs);
bool WaitFor(Handle handle, short want, int timeoutMs);
// True when the peer has hung up and nothing it sent is left to read.
bool PeerGone(Handle handle);

// A connected non-blocking socket to the simulator whose runtime-directory file is `node`;
// kNoHandle when nothing serves it.
Handle Connect(const std::string& node);
// Removes `node` when it is what a killed simulator left (a socket nobody listens on, or a port
// file whose port refuses), unless a new simulator has put its own there meanwhile. True when
// it removed it.
bool RemoveIfDead(const std::string& node);

// Listening at `node` (a Unix socket, or a port file beside a loopback port).
struct Listener {
  Handle handle = kNoHandle;
  std::string node;
  // Which file at `node` is ours (its inode, or on Windows the port it names), so stopping
  // never removes a successor's.
  std::uint64_t nodeId = 0;
};
// Listens under a temporary name and only then moves the node into place, so whoever finds it
// can connect at once; takes over what a dead simulator left there. False with `error` when a
// live one serves it or the node can't be made.
bool Listen(const std::string& node, Listener& out, std::string& error);
// A connection waiting at the listener, non-blocking; kNoHandle when there is none.
Handle Accept(const Listener& listener);
// Removes the node first, so nobody finds a simulator that is leaving, then closes.
void StopListening(Listener& listener);

// Wakes a thread waiting in Poll from any other thread.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool Valid() const { return m_handle != kNoHandle; }
  Handle handle() const { return m_handle; }
  void Wake() const;
  void Drain() const;

 private:
  Handle m_handle = kNoHandle;
};

unsigned long ProcessId();

// One connection with message bounds over either framing. Receive and Send may run on different
// threads at once; neither may run on two threads at once.
class Channel {
 public:
  enum class Io : std::uint8_t {
    Ok,         // a whole message moved (sent: taken, maybe partly still pending)
    Again,      // nothing now
    Closed,     // the peer ended the connection, or it broke
    OtherSize,  // a message of another size arrived and was dropped (message framing only)
  };

  Channel(Handle handle, Framing framing) : m_handle(handle), m_framing(framing) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // One message of exactly `size` bytes into `out`; `got` is the dropped message's size on
  // OtherSize.
  Io Receive(std::uint8_t* out, std::size_t size, std::size_t* got = nullptr);
  // One message. On a stream, what the socket doesn't take now stays pending and goes first
  // with the next Send or Flush; while some is pending, Send takes nothing and says Again.
  Io Send(const std::uint8_t* data, std::size_t size);
  // Sends what is pending: Ok once nothing is, Again while some is, Closed when it broke.
  Io Flush();
  bool HasPending() const { return !m_out.empty(); }
  // Sends the whole message, waiting for room as long as `keepGoing()` allows.
  template <class KeepGoing>
  Io SendAll(const std::uint8_t* data, std::size_t size, int waitMs, KeepGoing keepGoing) {
    Io io = Send(data, size);
    while (io == Io::Again) {
      if (!keepGoing()) return Io::Closed;
      WaitFor(m_handle, kWritable, waitMs);
      io = Send(data, size);
    }
    while (io == Io::Ok && HasPending()) {
      if (!keepGoing()) return Io::Closed;
      WaitFor(m_handle, kWritable, waitMs);
      if (Flush() == Io::Closed) return Io::Closed;
    }
    return io;
  }

  Handle handle() const { return m_handle; }

 private:
  Handle m_handle;
  Framing m_framing;
  std::vector<std::uint8_t> m_in;   // the start of a message not yet whole (stream)
  std::vector<std::uint8_t> m_out;  // the rest of a message the socket hasn't taken (stream)
};

}  // namespace torvex::link::simnet
