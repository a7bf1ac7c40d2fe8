// Reconnecting while the receiver of the removed link is held up in a window message: the
// window thread never waits for it, and it never reads from, or reports for, the new link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/programmer.h"
#include "link_fakes.h"
#include "test_support.h"

namespace torvex::link {
namespace {

using namespace std::chrono_literals;
using test::StatusPacket;

constexpr auto kPrompt = test::HangBound(30s);  // far more than any step here needs; more means a hang

// A programmer library whose every open is a device of its own, remembering which thread read
// from which one.
class SessionZodad final : public Zodad {
 public:
  struct Read {
    int session;
    std::thread::id thread;
  };

  int SetDeviceID(std::string_view) override { return 0; }
  int GetDllVersion() override { return 0; }
  unsigned GetDeviceCount() override { return 1; }
  int IsConnected() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open && !m_open->closed ? 1 : 0;
  }
  int OpenDevice(int) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = std::make_shared<Session>();
    m_open->id = ++m_opened;
    return m_open->id;
  }
  int CloseDevice(int) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_open) m_open->closed = true;
    m_cv.notify_all();
    return 0;
  }
  std::string GetDevicePathNameNew() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open ? kPath : std::string();
  }
  int SetLed(int, int) override { return 0; }
  int UartConfig(int) override { return 0; }
  int ZolIap(CommandCode, std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
  int SetZol(std::uint32_t) override { return 0; }
  int OtpSend(std::uint32_t, std::uint32_t, const std::uint8_t*) override { return 0; }
  int OtpRecv(Packet& packet) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::shared_ptr<Session> session = m_open;
    if (!session) return 1;
    m_reads.push_back({session->id, std::this_thread::get_id()});
    m_cv.wait(lock, [&] { return session->closed || !session->packets.empty(); });
    if (session->closed) return 1;
    packet = session->packets.front();
    session->packets.pop_front();
    return 0;
  }
  int LastError() const override { return 0; }

  // A packet from the device open now.
  void Push(const Packet& packet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open->packets.push_back(packet);
    m_cv.notify_all();
  }
  std::vector<Read> Reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
  }

  static constexpr const char* kPath = "\\\\?\\HID#VID_03EC&PID_0206#ONE";

 private:
  struct Session {
    int id = 0;
    bool closed = false;
    std::deque<Packet> packets;
  };

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::shared_ptr<Session> m_open;
  int m_opened = 0;
  std::vector<Read> m_reads;
};

// A window whose handler of the success face keeps the sender waiting, as a message box does,
// until the test lets it go.
class HoldingPort final : public UiPort {
 public:
  struct Sent {
    int message;
    std::thread::id thread;
  };

  void AppendLog(std::string_view) override {}
  void ReplaceLog(std::string_view) override {}
  void SetProgress(int) override {}
  void EnableControl(Control, bool) override {}
  void SetCaption(Control, std::string_view) override {}
  void Beep(BeepKind) override {}
  std::intptr_t SendMessage(int message, std::intptr_t, std::intptr_t) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sent.push_back({message, std::this_thread::get_id()});
    if (message == msg::kPass) {
      m_holding = std::this_thread::get_id();
      m_cv.notify_all();
      m_cv.wait(lock, [this] { return m_released; });
    }
    m_cv.notify_all();
    return 0;
  }

  // The thread now held in the message, once one is.
  std::optional<std::thread::id> Holding(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, limit, [this] { return m_holding.has_value(); });
    return m_holding;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }
  // Waits until `count` messages `message` have been sent.
  bool Saw(int message, std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] {
      return static_cast<std::size_t>(std::count_if(m_sent.begin(), m_sent.end(),
                                                    [&](const Sent& s) { return s.message == message; })) >= count;
    });
  }
  std::vector<Sent> SentMessages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Sent> m_sent;
  std::optional<std::thread::id> m_holding;
  bool m_released = false;
};

// Runs one window-thread step on a helper thread, so a step that hangs fails the test instead
// of stopping it; the held message is let go then, so everything can still unwind.
template <typename Step>
bool Prompt(Step step, HoldingPort& port) {
  auto done = std::async(std::launch::async, std::move(step));
  if (done.wait_for(kPrompt) == std::future_status::ready) return true;
  port.Release();
  done.wait();
  return false;
}

TEST(Reconnect, HeldReceiverOfARemovedLinkNeverWaitsForNorReadsTheNewOne) {
  test::TempDir dir;
  SessionZodad zodad;
  HoldingPort port;
  Logger log(port, dir.Path("tq.log"));
  auto programmer = std::make_unique<Programmer>(zodad, log);
  Programmer& p = *programmer;

  p.ConnectToggle();
  ASSERT_EQ(p.State().connected, 1);
  zodad.Push(StatusPacket(0x09));  // the chip passed: the receiver shows the success face and is held there
  const std::optional<std::thread::id> old = port.Holding(kPrompt);
  ASSERT_TRUE(old.has_value());

  EXPECT_TRUE(Prompt([&] { p.OnDeviceRemoval(SessionZodad::kPath); }, port)) << "removal waited for the held receiver";
  EXPECT_EQ(p.State().connected, 0);
  EXPECT_EQ(p.State().receiverRunning, 0);
  EXPECT_TRUE(Prompt([&] { p.ConnectToggle(); }, port)) << "reconnect waited for the held receiver";
  ASSERT_EQ(p.State().connected, 1);
  EXPECT_EQ(p.State().receiverRunning, 1);

  // The new link works while the old receiver is still held; then the old one is let go.
  zodad.Push(StatusPacket(0xFF));
  ASSERT_TRUE(port.Saw(msg::kJobDone, 1, kPrompt));
  port.Release();
  zodad.Push(StatusPacket(0x93));
  ASSERT_TRUE(port.Saw(msg::kJobDone, 2, kPrompt));
  EXPECT_TRUE(p.State().hwVersionSeen) << "the new receiver decodes";

  // Once every receiver is joined, whatever the old one did is in the record.
  ASSERT_TRUE(Prompt([&] { programmer.reset(); }, port)) << "tear-down joins every receiver";
  for (const SessionZodad::Read& r : zodad.Reads()) {
    EXPECT_FALSE(r.session == 2 && r.thread == *old) << "the old receiver read from the new link";
  }
  for (const HoldingPort::Sent& s : port.SentMessages()) {
    EXPECT_FALSE(s.thread == *old && s.message == msg::kJobDone) << "the old receiver reported after its link ended";
  }
}

TEST(Reconnect, ToggleOffAndOnAgainLeavesOneReceiverReading) {
  test::TempDir dir;
  SessionZodad zodad;
  HoldingPort port;
  Logger log(port, dir.Path("tq.log"));
  auto programmer = std::make_unique<Programmer>(zodad, log);
  Programmer& p = *programmer;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    p.ConnectToggle();
    ASSERT_EQ(p.State().connected, 1);
    p.ConnectToggle();
    ASSERT_EQ(p.State().connected, 0);
  }
  p.ConnectToggle();
  zodad.Push(StatusPacket(0xFF));
  ASSERT_TRUE(port.Saw(msg::kJobDone, 1, kPrompt));
  // Every receiver joined, every receive on the last device came from one thread: no earlier
  // receiver was left reading.
  ASSERT_TRUE(Prompt([&] { programmer.reset(); }, port)) << "tear-down joins every receiver";
  std::vector<std::thread::id> readers;
  for (const SessionZodad::Read& r : zodad.Reads()) {
    if (r.session == kRounds + 1 && std::find(readers.begin(), readers.end(), r.thread) == readers.end()) readers.push_back(r.thread);
  }
  EXPECT_EQ(readers.size(), 1u);
  EXPECT_EQ(port.SentMessages().size(), 1u) << "only the last link's packet is reported, once";
}

}  // namespace
}  // namespace torvex::link
