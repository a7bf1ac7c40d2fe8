/*
 * Passes every call through to the wrapped Zodad unchanged and writes one line after each call
 * returns, with its arguments and result, plus one line per received packet. The format, JSON
 * objects or readable call-like lines, is fixed at construction. Integer-only calls share Call and
 * the Args formatter, while calls carrying a string or a buffer build their lines by hand. All
 * output goes through Write, whose mutex keeps lines from different threads whole.
 */
#include "link/tracing_zodad.h"

namespace torvex::link {
namespace {

// Two lowercase digits per byte, high nibble first, no separators: bytes 0x13 0xA8 give "13a8".
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// The readable form gives "(1, 0)" and the JSON form "[1, 0]"; no arguments give "()" or "[]". No
// comma goes before the first argument because the opening bracket is then the only character.
std::string Args(std::initializer_list<long long> args, bool readable) {
  std::string out = readable ? "(" : "[";
  for (const long long a : args) out += (out.size() > 1 ? ", " : "") + std::to_string(a);
  return out + (readable ? ")" : "]");
}

// A packet as a person reads it: the bytes up to the last nonzero one, spaced.
std::string PacketText(const std::uint8_t* bytes, std::size_t count) {
  while (count > 3 && bytes[count - 1] == 0) --count;
  // The trim stops at three bytes, so an all-zero packet still shows "packet 00 00 00".
  std::string out = "packet";
  for (std::size_t i = 0; i < count; ++i) out += " " + Hex(bytes + i, 1);
  return out;
}

}  // namespace

// The lock covers the line and its newline, and the flush makes each line reach the file as soon
// as it is written.
void TracingZodad::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::fputs(line.c_str(), m_out);
  std::fputc('\n', m_out);
  std::fflush(m_out);
}

// The inner call has already run when this is entered, since its result is an argument, so the
// line follows the call and the result is returned untouched.
template <typename R>
R TracingZodad::Call(const char* name, std::initializer_list<long long> args, R result) {
  if (m_readable) {
    Write(std::string(name) + Args(args, true) + " = " + std::to_string(result));
  } else {
    Write(std::string("{\"call\": \"") + name + "\", \"args\": " + Args(args, false) +
          ", \"result\": " + std::to_string(result) + "}");
  }
  return result;
}

int TracingZodad::SetDeviceID(std::string_view filter) {
  const int r = m_inner.SetDeviceID(filter);
  if (m_readable) {
    Write("ZODAD_SetDeviceID(" + std::string(filter) + ") = " + std::to_string(r));
    return r;
  }
  Write("{\"call\": \"ZODAD_SetDeviceID\", \"args\": [\"" + std::string(filter) + "\"], \"result\": " +
        std::to_string(r) + "}");
  return r;
}

int TracingZodad::GetDllVersion() { return Call("ZODAD_GetDllVersion", {}, m_inner.GetDllVersion()); }
unsigned TracingZodad::GetDeviceCount() { return Call("ZODAD_GetDeviceCount", {}, m_inner.GetDeviceCount()); }
int TracingZodad::IsConnected() { return Call("ZODAD_IsConnected", {}, m_inner.IsConnected()); }
int TracingZodad::OpenDevice(int index) { return Call("ZODAD_OpenDevice", {index}, m_inner.OpenDevice(index)); }
int TracingZodad::CloseDevice(int handle) { return Call("ZODAD_CloseDevice", {handle}, m_inner.CloseDevice(handle)); }

std::string TracingZodad::GetDevicePathNameNew() {
  std::string path = m_inner.GetDevicePathNameNew();
  if (m_readable) {
    Write("ZODAD_GetDevicePathNameNew() = " + path);
    return path;
  }
  std::string escaped;
  // JSON needs backslash and double quote escaped, and device paths such as "\\?\HID#..." are full
  // of backslashes.
  for (const char c : path) escaped += (c == '\\' || c == '"') ? std::string("\\") + c : std::string(1, c);
  Write("{\"call\": \"ZODAD_GetDevicePathNameNew\", \"args\": [], \"result\": \"" + escaped + "\"}");
  return path;
}

int TracingZodad::SetLed(int on, int blink) { return Call("ZODAD_SET_LED", {on, blink}, m_inner.SetLed(on, blink)); }
int TracingZodad::UartConfig(int value) { return Call("ZODAD_UART_CONFIG", {value}, m_inner.UartConfig(value)); }

int TracingZodad::ZolIap(CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
  // The unsigned arguments are widened to long long, so values above 0x7FFFFFFF print as positive
  // numbers.
  return Call("ZODAD_ZOL_IAP", {static_cast<long long>(code), a1, a2, a3}, m_inner.ZolIap(code, a1, a2, a3));
}

int TracingZodad::SetZol(std::uint32_t value) { return Call("ZODAD_SET_ZOL", {value}, m_inner.SetZol(value)); }

int TracingZodad::OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) {
  const int r = m_inner.OtpSend(offset, length, bytes);
  if (m_readable) {
    Write("ZODAD_OTP_SEND(" + std::to_string(offset) + ", " + std::to_string(length) + ") = " + std::to_string(r));
    return r;
  }
  // Only the JSON line carries the sent bytes, as hex; a null buffer gives an empty data string.
  Write("{\"call\": \"ZODAD_OTP_SEND\", \"args\": [" + std::to_string(offset) + ", " + std::to_string(length) +
        "], \"data\": \"" + (bytes != nullptr ? Hex(bytes, length) : std::string()) + "\", \"result\": " + std::to_string(r) + "}");
  return r;
}

// Only packets are recorded here: the receiver calls this in a loop, and a line per empty
// poll would bury the calls that matter.
int TracingZodad::OtpRecv(Packet& packet) {
  const int r = m_inner.OtpRecv(packet);
  if (r == 0) {
    // A zero result is taken as a received packet. The JSON line holds every byte of it, and the
    // readable line drops trailing zeros.
    Write(m_readable ? PacketText(packet.data(), packet.size())
                     : "{\"packet\": \"" + Hex(packet.data(), packet.size()) + "\"}");
  }
  return r;
}

}  // namespace torvex::link
