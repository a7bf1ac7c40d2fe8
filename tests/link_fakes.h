// A scripted programmer library and a recording UI port for link tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "link/ui_port.h"
#include "link/zodad.h"

namespace torvex::test {

// One entry per library call the fake sees. Integer arguments are widened to long long. Only
// OtpSend fills data, with a copy of the bytes it was given.
struct RecordedCall {
  std::string name;
  std::vector<long long> args;
  std::vector<std::uint8_t> data;
};

// The public fields script what the next calls return, and every call is appended to m_calls under
// m_mutex. OtpRecv blocks on m_cv until a packet is queued or the device is closed. ZolIap queues
// the scripted answer packets for that receiving thread, which mimics a device replying to a
// command.
class FakeZodad final : public link::Zodad {
 public:
  // Script: what the next calls return.
  unsigned deviceCount = 1;
  // OpenDevice returns this value. -1 leaves the fake closed, and any other value marks it open.
  int openResult = 7;
  // LastError returns this value whatever call came before.
  int openError = 0;
  int uartResult = 0;
  // Decides ZolIap's result per command. The default returns 0 for every code, so answers are
  // always queued when answer is set.
  std::function<int(link::CommandCode)> iapResult = [](link::CommandCode) { return 0; };
  int sendResult = 0;
  // Returned by GetDevicePathNameNew only while the fake is open; otherwise it returns an empty
  // string.
  std::string path = "\\\\?\\HID#VID_03EC&PID_0206#FAKE";
  // Answers the device gives to a command, queued as packets when the command is sent.
  std::function<std::vector<link::Packet>(link::CommandCode, std::uint32_t, std::uint32_t, std::uint32_t)> answer;

  // Record always returns 0, so these calls always report success.
  int SetDeviceID(std::string_view) override { return Record("SetDeviceID", {}); }
  int GetDllVersion() override { return Record("GetDllVersion", {}); }
  unsigned GetDeviceCount() override {
    Record("GetDeviceCount", {});
    return deviceCount;
  }
  int IsConnected() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open ? 1 : 0;
  }
  // Record takes m_mutex itself, so it must run before the lock_guard here; std::mutex is not
  // recursive. A failed open sets m_closed, so OtpRecv returns 1 at once on an empty queue.
  int OpenDevice(int index) override {
    Record("OpenDevice", {index});
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = openResult != -1;
    m_closed = !m_open;
    return openResult;
  }
  // Setting m_closed and notifying wakes any thread blocked in OtpRecv. That thread drains the
  // packets already queued, then gets 1.
  int CloseDevice(int handle) override {
    Record("CloseDevice", {handle});
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
    m_closed = true;
    m_cv.notify_all();
    return 0;
  }
  std::string GetDevicePathNameNew() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open ? path : std::string();
  }
  int SetLed(int on, int blink) override { return Record("SetLed", {on, blink}); }
  int UartConfig(int value) override {
    Record("UartConfig", {value});
    return uartResult;
  }
  // Answers are pushed only when iapResult gives 0 and answer is set, in the order answer returns
  // them. Each is pushed after the call is recorded.
  int ZolIap(link::CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) override {
    Record("ZolIap", {static_cast<long long>(code), a1, a2, a3});
    const int r = iapResult(code);
    if (r == 0 && answer) {
      for (const link::Packet& p : answer(code, a1, a2, a3)) Push(p);
    }
    return r;
  }
  int SetZol(std::uint32_t value) override { return Record("SetZol", {value}); }
  // Written directly rather than through Record, so the staged bytes can be copied alongside
  // offset and length.
  int OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({"OtpSend", {offset, length}, std::vector<std::uint8_t>(bytes, bytes + length)});
    return sendResult;
  }
  // Packets come out first in, first out. Once closed, queued packets are still delivered; only an
  // empty queue returns 1.
  int OtpRecv(link::Packet& packet) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_closed || !m_packets.empty(); });
    if (m_packets.empty()) return 1;
    packet = m_packets.front();
    m_packets.pop_front();
    return 0;
  }
  int LastError() const override { return openError; }

  // Called by ZolIap and by tests. notify_all wakes the receiver waiting in OtpRecv.
  void Push(const link::Packet& p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_packets.push_back(p);
    m_cv.notify_all();
  }
  // Returns a copy taken under the lock, so tests can inspect it while other threads keep calling.
  std::vector<RecordedCall> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const RecordedCall& c : Calls()) names.push_back(c.name);
    return names;
  }

 private:
  // Appends with empty data and returns 0. Callers must not hold m_mutex.
  int Record(const char* name, std::vector<long long> args) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({name, std::move(args), {}});
    return 0;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
  // Starts true, so OtpRecv on a fake that was never opened returns 1 instead of blocking.
  bool m_closed = true;
  std::deque<link::Packet> m_packets;
  std::vector<RecordedCall> m_calls;
};

// The packet is zero-filled, with the header at byte 0 and the status at byte 2. The pairs are
// written afterwards, so they can override either. For example, StatusPacket(0x0D) gives header,
// 0, 0x0D, then zeros.
inline link::Packet StatusPacket(std::uint8_t status, std::initializer_list<std::pair<int, std::uint8_t>> bytes = {}) {
  link::Packet p{};
  p[0] = link::kPacketHeader;
  p[2] = status;
  for (const auto& [at, value] : bytes) p[static_cast<std::size_t>(at)] = value;
  return p;
}

// Every UI call is stored in a public field under one mutex. Tests read those fields through Get,
// so the copy is taken under the lock.
class RecordingPort final : public link::UiPort {
 public:
  void AppendLog(std::string_view line) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    lines.emplace_back(line);
  }
  void ReplaceLog(std::string_view text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    replaced.emplace_back(text);
  }
  void SetProgress(int position) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    progress.push_back(position);
  }
  void EnableControl(link::Control control, bool enabled) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keyed by the control's integer value. A later call for the same control overwrites the
    // earlier one.
    enabled_[static_cast<int>(control)] = enabled;
  }
  void SetCaption(link::Control control, std::string_view caption) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    captions[static_cast<int>(control)] = std::string(caption);
  }
  // Only the message id is kept, and the call always returns 0.
  std::intptr_t SendMessage(int message, std::intptr_t, std::intptr_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    messages.push_back(message);
    return 0;
  }
  void Beep(link::BeepKind kind) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    beeps.push_back(kind);
  }

  // Screen lines without their "HH:MM:SS " stamps.
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    // The first 9 characters are dropped only when the line has at least 9 and colons at positions
    // 2 and 5. For example, "09:05:07 done" becomes "done", while shorter lines stay whole.
    for (const std::string& l : lines) out.push_back(l.size() >= 9 && l[2] == ':' && l[5] == ':' ? l.substr(9) : l);
    return out;
  }
  // Pass one of this object's public fields. The copy is made while holding m_mutex, since UI
  // calls may be writing from other threads.
  template <typename T>
  T Get(const T& field) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return field;
  }

  std::vector<std::string> lines;
  std::vector<std::string> replaced;
  std::vector<int> progress;
  std::map<int, bool> enabled_;
  std::map<int, std::string> captions;
  std::vector<int> messages;
  std::vector<link::BeepKind> beeps;

 private:
  mutable std::mutex m_mutex;
};

}  // namespace torvex::test
