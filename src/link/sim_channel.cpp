/*
 * Implements Channel's message-bounded receive and send. With message framing each call is one raw
 * transfer. With stream framing, Receive gathers bytes in m_in across calls until a message of the
 * asked size is whole, and Send keeps the socket's untaken tail in m_out, which Flush must empty
 * before another Send moves anything.
 */
#include <algorithm>

#include "link/sim_net.h"

namespace torvex::link::simnet {

Channel::~Channel() { CloseHandle(m_handle); }

Channel::Io Channel::Receive(std::uint8_t* out, std::size_t size, std::size_t* got) {
  if (m_framing == Framing::Messages) {
    // One byte more than wanted, so a longer message shows as the wrong size.
    std::vector<std::uint8_t> buffer(size + 1);
    const long n = RawRecv(m_handle, buffer.data(), buffer.size());
    if (n == kAgain) return Io::Again;
    if (n <= 0) return Io::Closed;
    if (static_cast<std::size_t>(n) != size) {
      if (got != nullptr) *got = static_cast<std::size_t>(n);
      return Io::OtherSize;
    }
    std::copy_n(buffer.begin(), size, out);
    return Io::Ok;
  }
  // A stream: gather the message's bytes across reads, never taking any of the next one.
  while (m_in.size() < size) {
    std::uint8_t buffer[256];
    // Each read asks only for what the message still lacks: wanting 64 with 40 held reads at most
    // 24.
    const long n = RawRecv(m_handle, buffer, std::min(sizeof buffer, size - m_in.size()));
    if (n == kAgain) return Io::Again;
    if (n <= 0) return Io::Closed;
    m_in.insert(m_in.end(), buffer, buffer + n);
  }
  std::copy_n(m_in.begin(), size, out);
  // Reads never overshoot, so m_in held exactly this message and the next Receive starts empty.
  m_in.clear();
  return Io::Ok;
}

Channel::Io Channel::Flush() {
  while (!m_out.empty()) {
    const long n = RawSend(m_handle, m_out.data(), m_out.size());
    if (n == kAgain) return Io::Again;
    if (n <= 0) return Io::Closed;
    m_out.erase(m_out.begin(), m_out.begin() + n);
  }
  return Io::Ok;
}

Channel::Io Channel::Send(const std::uint8_t* data, std::size_t size) {
  if (m_framing == Framing::Messages) {
    const long n = RawSend(m_handle, data, size);
    if (n == kAgain) return Io::Again;
    // A partial send on message framing counts as Closed.
    return n == static_cast<long>(size) ? Io::Ok : Io::Closed;
  }
  const Io pending = Flush();
  if (pending != Io::Ok) return pending;
  const long n = RawSend(m_handle, data, size);
  if (n == kAgain) return Io::Again;
  if (n <= 0) return Io::Closed;
  // When n equals size this leaves m_out empty; otherwise the tail waits for Flush.
  m_out.assign(data + n, data + size);
  return Io::Ok;
}

}  // namespace torvex::link::simnet
