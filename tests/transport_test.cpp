// The library over its transports: the in-process simulator and the socket simulator, each
// with a recording device behind it, driven through TransportZodad as the app drives it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/transport.h"
#include "link/wire.h"
#include "link/zodad_impl.h"
#include "sim/inprocess.h"
#include "sim/server.h"
#include "test_support.h"

namespace torvex {
namespace {

using namespace std::chrono_literals;
using link::CommandCode;
using link::Packet;
using link::TransportZodad;

// A wake-up that should be all but immediate; only a hang takes this long.
constexpr auto kPrompt = test::HangBound(10s);
// Something that happens on another thread soon.
constexpr auto kEventually = test::HangBound(30s);

// One call as the fake device saw it: the call's name, its integer arguments widened to unsigned
// 32-bit in declaration order, and any byte payload; defaulted equality lets whole call sequences
// be compared with EXPECT_EQ.
struct DeviceCall {
  std::string name;
  std::vector<std::uint32_t> args;
  std::vector<std::uint8_t> data;
  bool operator==(const DeviceCall&) const = default;
};

// Found by googletest through argument-dependent lookup, so failing comparisons print calls
// readably rather than as raw bytes.
void PrintTo(const DeviceCall& c, std::ostream* os) {
  *os << c.name << "(";
  // For SetLed(1, 0) with no payload this prints "SetLed(1,0, 0 bytes)": each argument is followed
  // by a comma, then the payload's size.
  for (const std::uint32_t a : c.args) *os << a << ",";
  *os << " " << c.data.size() << " bytes)";
}

// Records what reaches it; the test makes it send packets and pull its plug.
class FakeDevice final : public sim::Device {
 public:
  // Read at the end of Record, so a test can change it between calls and the next call returns the
  // new value; any nonzero value is meant to fail the library call.
  std::atomic<int> result{0};  // what every call returns

  // The transport installs its receiver here; the mutex guards it against Emit reading it on
  // another thread.
  void SetSink(PacketSink sink) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
  }
  void OnConnect() override { Record({"OnConnect", {}, {}}); }
  int SetLed(int on, int blink) override { return Record({"SetLed", {U(on), U(blink)}, {}}); }
  int UartConfig(int value) override { return Record({"UartConfig", {U(value)}, {}}); }
  int ZolIap(CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) override {
    return Record({"ZolIap", {static_cast<std::uint32_t>(code), a1, a2, a3}, {}});
  }
  int SetZol(std::uint32_t value) override { return Record({"SetZol", {value}, {}}); }
  int OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) override {
    return Record({"OtpSend", {offset, length}, {bytes, bytes + length}});
  }
  void PressKey() override {}
  bool Unplugged() const override { return m_unplugged; }

  // The sink is copied under the lock and called outside it, so a sink that re-enters the device,
  // or a concurrent SetSink, cannot deadlock on m_mutex.
  void Emit(const Packet& packet) {
    PacketSink sink;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      sink = m_sink;
    }
    if (sink) sink(packet);
  }
  // Only flips the flag that Unplugged() reports; what ends the link is whatever polls that flag.
  void Unplug(bool gone = true) { m_unplugged = gone; }

  // The calls so far, once there are at least `n` (the socket server delivers on its thread).
  std::vector<DeviceCall> Calls(std::size_t n = 0) {
    // Waits at most kEventually for `n` calls and then returns what is there, so a shortfall shows
    // up as a size mismatch in the test instead of a hang; n = 0 returns at once.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived.wait_for(lock, kEventually, [&] { return m_calls.size() >= n; });
    return m_calls;
  }
  // Snapshot filtered by name, taken without waiting for any count.
  std::vector<DeviceCall> CallsNamed(const std::string& name) {
    std::vector<DeviceCall> some;
    for (const DeviceCall& c : Calls()) {
      if (c.name == name) some.push_back(c);
    }
    return some;
  }
  // Clears the record so a later Calls(n) counts only what happens afterwards, as the replug test
  // needs.
  void Forget() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
  }

 private:
  static std::uint32_t U(int v) { return static_cast<std::uint32_t>(v); }
  // The call is stored before waiters are woken, and the notification happens after the lock is
  // released, so a woken Calls sees the new entry.
  int Record(DeviceCall call) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(std::move(call));
    }
    m_arrived.notify_all();
    return result;
  }

  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<DeviceCall> m_calls;
  PacketSink m_sink;
  std::atomic<bool> m_unplugged{false};
};

// A 64-byte packet that can be told apart by tag and checked end to end: header first, tag second,
// the tag's complement last; tag 1 ends in 0xFE.
Packet MakePacket(std::uint8_t tag) {
  Packet p{};
  p[0] = link::kPacketHeader;
  p[1] = tag;
  p[63] = static_cast<std::uint8_t>(~tag);
  return p;
}

// Deterministic bytes that differ from position to position: byte i is (i * 13 + 5) mod 256, so
// byte 0 is 5, byte 1 is 18 and byte 20 is 265 mod 256 = 9.
std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return v;
}

// Lets several library instances ("programs") see the one in-process plug.
class SharedLister final : public link::DeviceLister {
 public:
  // TransportZodad takes a unique_ptr it owns; wrapping the shared lister lets each host get its
  // own wrapper while all of them list the same underlying device.
  explicit SharedLister(std::shared_ptr<link::DeviceLister> inner) : m_inner(std::move(inner)) {}
  std::vector<link::DeviceEntry> List() override { return m_inner->List(); }

 private:
  std::shared_ptr<link::DeviceLister> m_inner;
};

// One simulated programmer reached one way or the other.
class Rig {
 public:
  virtual ~Rig() = default;
  virtual std::unique_ptr<link::DeviceLister> Lister() = 0;
  virtual std::string Name() const = 0;
  // Base members are built before a derived constructor runs, so the rigs below can hand `device`
  // to their listers and servers in their initializer lists.
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
};

class InProcessRig final : public Rig {
 public:
  // One lister for the rig's lifetime; every host made through Lister() shares it, which is what
  // lets a second host see the first one's open.
  InProcessRig() : m_lister(sim::MakeInProcessLister(device, "TEST")) {}
  std::unique_ptr<link::DeviceLister> Lister() override { return std::make_unique<SharedLister>(m_lister); }
  std::string Name() const override { return "TEST"; }

 private:
  std::shared_ptr<link::DeviceLister> m_lister;
};

// A runtime directory of the test's own, so no real simulator is found or disturbed.
class TestRuntimeDir {
 public:
  // The "run" subdirectory lives inside a fresh temporary directory and goes away with it.
  TestRuntimeDir() { std::filesystem::create_directory(Path()); }
  std::string Path() const { return m_temp.Path("run"); }

 private:
  test::TempDir m_temp;
};

class SocketRig final : public Rig {
 public:
  // `dir` is declared before `server`, so it exists when the server is given its path and outlives
  // the server on destruction; a failed Start is reported but the rig is still built.
  SocketRig() : server(device, {dir.Path(), "TEST"}) {
    std::string error;
    EXPECT_TRUE(server.Start(error)) << error;
  }
  // A new socket lister on each call; every host scans the same runtime directory.
  std::unique_ptr<link::DeviceLister> Lister() override { return link::MakeSocketLister(dir.Path()); }
  std::string Name() const override { return "TEST"; }

  TestRuntimeDir dir;
  sim::SimServer server;
};

enum class Kind { InProcess, Socket };

class LinkTest : public ::testing::TestWithParam<Kind> {
 protected:
  // The parameter picks the transport; every test in this suite then talks only to `zodad` and
  // `Device()`, so both transports must pass the same expectations.
  void SetUp() override {
    if (GetParam() == Kind::InProcess) {
      rig = std::make_unique<InProcessRig>();
    } else {
      rig = std::make_unique<SocketRig>();
    }
    zodad = std::make_unique<TransportZodad>(rig->Lister());
  }

  // Lists and opens the first programmer, as the connect toggle does.
  int Open(TransportZodad& z) {
    // The count packs the number of programmers in its low byte and the index of the first free
    // one above it, so count >> 8 is the index to open; a count of 1 opens index 0.
    const unsigned count = z.GetDeviceCount();
    return z.OpenDevice(static_cast<int>(count >> 8));
  }

  FakeDevice& Device() { return *rig->device; }

  std::unique_ptr<Rig> rig;
  std::unique_ptr<TransportZodad> zodad;
};

// Runs `f` on its own thread.
template <typename F>
auto Async(F f) {
  // A real thread, not deferred. The returned future blocks in its destructor until the function
  // ends, so a receive left pending would hold up the end of the test.
  return std::async(std::launch::async, std::move(f));
}

// True only if the future finished within `limit`; with a limit of zero it checks readiness
// without waiting.
template <typename T>
bool ReadyWithin(std::future<T>& f, std::chrono::nanoseconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

TEST_P(LinkTest, ListsTheSimulatorAndOpensIt) {
  // The path a host reports is the library prefix, then "#SIM&", then the simulator's name.
  const std::string path = std::string(link::kDevicePathPrefix) + "#SIM&" + rig->Name();
  EXPECT_EQ(zodad->IsConnected(), 0);
  EXPECT_EQ(zodad->GetDevicePathNameNew(), "");
  // Listing alone must not connect: the device sees OnConnect only when a host opens it.
  EXPECT_EQ(zodad->GetDeviceCount(), 1u);  // one programmer, open index 0
  EXPECT_TRUE(Device().CallsNamed("OnConnect").empty()) << "listing must not connect";

  const int handle = zodad->OpenDevice(0);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(zodad->IsConnected(), 1);
  EXPECT_EQ(zodad->GetDevicePathNameNew(), path);
  const std::vector<DeviceCall> connected = Device().Calls(1);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected.front().name, "OnConnect");
  // While a device is open, a second OpenDevice on the same host fails with -1 rather than
  // replacing the link.
  EXPECT_EQ(zodad->OpenDevice(0), -1) << "one device open at a time";

  EXPECT_EQ(zodad->CloseDevice(handle), 0);
  EXPECT_EQ(zodad->IsConnected(), 0);
  EXPECT_EQ(zodad->GetDevicePathNameNew(), "");
  // The handle is spent after one close; closing it again fails.
  EXPECT_NE(zodad->CloseDevice(handle), 0);

  const int again = Open(*zodad);
  EXPECT_GE(again, 0);
  // A reopen hands out a new handle, so a stale one cannot close the new link.
  EXPECT_NE(again, handle);
  EXPECT_EQ(Device().CallsNamed("OnConnect").size(), 2u);
}

TEST_P(LinkTest, CallsArriveWithTheirArguments) {
  // Open itself makes the device record OnConnect, which is why `expected` below starts with it.
  ASSERT_GE(Open(*zodad), 0);
  // 256 bytes is the largest payload accepted; 257 is refused in the next test.
  const std::vector<std::uint8_t> piece = Bytes(256);
  const std::vector<std::uint8_t> odd = Bytes(45);
  struct Case {
    std::function<int(link::Zodad&)> call;
    DeviceCall expected;
  };
  const std::vector<Case> cases = {
      {[](link::Zodad& z) { return z.SetLed(1, 0); }, {"SetLed", {1, 0}, {}}},
      {[](link::Zodad& z) { return z.UartConfig(9); }, {"UartConfig", {9}, {}}},
      {[](link::Zodad& z) { return z.ZolIap(CommandCode::ImageBlock, 0x800, 0x800, 0xBEEF); },
       {"ZolIap", {0x0E, 0x800, 0x800, 0xBEEF}, {}}},
      {[](link::Zodad& z) { return z.ZolIap(CommandCode::LinkCheck, 0, 0, 0); }, {"ZolIap", {0x08, 0, 0, 0}, {}}},
      {[](link::Zodad& z) { return z.ZolIap(CommandCode::EeVoltage, 0xFFFFFFFF, 4500, 0x80000000); },
       {"ZolIap", {0x17, 0xFFFFFFFF, 4500, 0x80000000}, {}}},
      {[](link::Zodad& z) { return z.SetZol(link::mode::kJobSelectBase + 3); }, {"SetZol", {0x21}, {}}},
      {[&](link::Zodad& z) { return z.OtpSend(0x1F00, 256, piece.data()); }, {"OtpSend", {0x1F00, 256}, piece}},
      {[&](link::Zodad& z) { return z.OtpSend(7, 45, odd.data()); }, {"OtpSend", {7, 45}, odd}},
      {[](link::Zodad& z) { return z.OtpSend(0, 0, nullptr); }, {"OtpSend", {0, 0}, {}}},
  };
  // Each call must return 0 and arrive once, in order, with its arguments unchanged; values such
  // as 0xFFFFFFFF and 0x80000000 check that the top bit survives the transport.
  std::vector<DeviceCall> expected = {{"OnConnect", {}, {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(*zodad), 0) << c.expected.name;
    expected.push_back(c.expected);
  }
  EXPECT_EQ(Device().Calls(expected.size()), expected);
}

TEST_P(LinkTest, RefusesWhatItCannotSend) {
  // One byte over the 256-byte limit on purpose.
  const std::vector<std::uint8_t> tooMuch = Bytes(257);
  EXPECT_NE(zodad->SetLed(1, 0), 0) << "nothing open";
  // Fails because nothing is open: only 4 of the 257 bytes are asked for here.
  EXPECT_NE(zodad->OtpSend(0, 4, tooMuch.data()), 0);
  Packet packet{};
  // With nothing open, the receive returns an error at once instead of blocking.
  EXPECT_NE(zodad->OtpRecv(packet), 0) << "nothing open: no wait either";
  EXPECT_NE(zodad->CloseDevice(-1), 0);

  const int handle = Open(*zodad);
  ASSERT_GE(handle, 0);
  EXPECT_NE(zodad->OtpSend(0, 257, tooMuch.data()), 0);
  EXPECT_NE(zodad->OtpSend(0, 8, nullptr), 0);
  // A bad handle is refused without touching the device that is open.
  EXPECT_NE(zodad->CloseDevice(-1), 0) << "a failed open's close leaves the open device alone";
  EXPECT_EQ(zodad->IsConnected(), 1);
  EXPECT_EQ(zodad->SetZol(1), 0);
  // Only OnConnect and SetZol arrive: the refused sends never reached the device.
  EXPECT_EQ(Device().Calls(2), (std::vector<DeviceCall>{{"OnConnect", {}, {}}, {"SetZol", {1}, {}}}));

  zodad->CloseDevice(handle);
  EXPECT_NE(zodad->SetZol(1), 0);
}

TEST_P(LinkTest, ReceivesPacketsInOrder) {
  ASSERT_GE(Open(*zodad), 0);
  // Emits from another thread while the main thread receives, so the queue between them is used
  // both ways at once; get() at the end rethrows anything the sender threw.
  auto sender = Async([this] {
    for (std::uint8_t tag = 1; tag <= 20; ++tag) Device().Emit(MakePacket(tag));
  });
  for (std::uint8_t tag = 1; tag <= 20; ++tag) {
    Packet packet{};
    ASSERT_EQ(zodad->OtpRecv(packet), 0);
    EXPECT_EQ(packet, MakePacket(tag));
  }
  sender.get();
}

// The receive must still be pending after 100 ms, showing it blocks, and must then end with an
// error soon after the close.
TEST_P(LinkTest, CloseWakesAPendingReceive) {
  const int handle = Open(*zodad);
  ASSERT_GE(handle, 0);
  auto receive = Async([this] {
    Packet packet{};
    return zodad->OtpRecv(packet);
  });
  EXPECT_FALSE(ReadyWithin(receive, 100ms)) << "returned without a packet";
  EXPECT_EQ(zodad->CloseDevice(handle), 0);
  ASSERT_TRUE(ReadyWithin(receive, kPrompt));
  EXPECT_NE(receive.get(), 0);
}

// While one thread blocks in OtpRecv, sends from another must complete; a shared lock between the
// two directions would stall them here.
TEST_P(LinkTest, SendsAreNotHeldUpByAPendingReceive) {
  const int handle = Open(*zodad);
  ASSERT_GE(handle, 0);
  auto receive = Async([this] {
    Packet packet{};
    const int r = zodad->OtpRecv(packet);
    // Returns the packet's tag so the test can tell which packet woke it.
    return r == 0 ? packet[1] : -1;
  });
  EXPECT_FALSE(ReadyWithin(receive, 50ms));

  const std::vector<std::uint8_t> piece = Bytes(200);
  auto sends = Async([&] {
    int failures = zodad->ZolIap(CommandCode::HwVersion, 0, 0, 0) != 0;
    failures += zodad->OtpSend(0, 200, piece.data()) != 0;
    failures += zodad->SetZol(1) != 0;
    return failures;
  });
  const bool sent = ReadyWithin(sends, kPrompt);
  EXPECT_TRUE(sent) << "a send waited for the receive";
  // The sends alone must not have satisfied the receive.
  EXPECT_FALSE(ReadyWithin(receive, 0ms));

  Device().Emit(MakePacket(42));
  ASSERT_TRUE(ReadyWithin(receive, kEventually));
  EXPECT_EQ(receive.get(), 42);
  // If the sends did hang, closing the device frees them so sends.get() below fails the test
  // instead of hanging it.
  if (!sent) zodad->CloseDevice(handle);
  EXPECT_EQ(sends.get(), 0);
  // OnConnect plus the three sends.
  EXPECT_EQ(Device().Calls(4).size(), 4u);
}

TEST_P(LinkTest, SendsFromSeveralThreadsStayWhole) {
  ASSERT_GE(Open(*zodad), 0);
  // 4 threads of 25 sends each, plus OnConnect, makes 101 calls.
  constexpr int kThreads = 4;
  constexpr int kPieces = 25;
  std::vector<std::future<int>> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.push_back(Async([this, t] {
      int failures = 0;
      for (int i = 0; i < kPieces; ++i) {
        // Every byte and the offset both carry the thread number, so each recorded call can be
        // checked against its own offset.
        const std::vector<std::uint8_t> piece(200, static_cast<std::uint8_t>(t));
        failures += zodad->OtpSend(static_cast<std::uint32_t>(t), 200, piece.data()) != 0;
      }
      return failures;
    }));
  }
  for (auto& s : senders) EXPECT_EQ(s.get(), 0);
  const std::vector<DeviceCall> sends = Device().Calls(1 + kThreads * kPieces);
  ASSERT_EQ(sends.size(), 1u + kThreads * kPieces);
  // Index 0 is OnConnect; every other entry is one of the sends.
  for (std::size_t i = 1; i < sends.size(); ++i) {
    // Frames of different calls interleaved would mix bytes or be refused by the decoder.
    EXPECT_EQ(sends[i].data, std::vector<std::uint8_t>(200, static_cast<std::uint8_t>(sends[i].args[0])));
  }
}

TEST_P(LinkTest, SecondHostIsRefusedUntilTheFirstCloses) {
  const int handle = Open(*zodad);
  ASSERT_GE(handle, 0);
  // A second library instance on the same device, as a second program would be.
  TransportZodad other(rig->Lister());
  // Only the low byte, the count, is checked: the programmer is listed even while another host
  // holds it.
  EXPECT_EQ(other.GetDeviceCount() & 0xFF, 1u) << "a held programmer is still there";
  EXPECT_EQ(other.OpenDevice(0), -1);
  // The refusal is reported as a sharing violation, not as a general failure.
  EXPECT_EQ(other.LastError(), link::kErrorSharingViolation);
  EXPECT_EQ(other.IsConnected(), 0);
  // The refused open must leave the first host's link working.
  EXPECT_EQ(zodad->SetLed(1, 0), 0) << "the refused open disturbed the host";

  zodad->CloseDevice(handle);
  // Once the first host closes, the second can open.
  EXPECT_GE(Open(other), 0);
  EXPECT_EQ(other.IsConnected(), 1);
}

TEST_P(LinkTest, UnplugEndsTheLinkAndReplugOpensAgain) {
  const int handle = Open(*zodad);
  ASSERT_GE(handle, 0);
  // Kept to show that the path is still reported after the device is gone.
  const std::string path = zodad->GetDevicePathNameNew();
  auto receive = Async([this] {
    Packet packet{};
    return zodad->OtpRecv(packet);
  });
  EXPECT_FALSE(ReadyWithin(receive, 50ms));
  // Unplugging must end the pending receive with an error, and later sends must fail.
  Device().Unplug();
  ASSERT_TRUE(ReadyWithin(receive, kEventually));
  EXPECT_NE(receive.get(), 0);
  EXPECT_NE(zodad->SetLed(1, 0), 0);
  EXPECT_EQ(zodad->IsConnected(), 0);
  EXPECT_EQ(zodad->GetDevicePathNameNew(), path) << "the removal handler compares it";
  // The gone device is no longer listed, so index 0 cannot be opened.
  EXPECT_EQ(zodad->GetDeviceCount(), 0u);
  EXPECT_EQ(zodad->OpenDevice(0), -1);

  // Plugged in again, it opens without the gone one having been closed.
  Device().Unplug(false);
  // Forget the old record so Calls(2) below shows only the new link's OnConnect and SetLed.
  Device().Forget();
  const int again = Open(*zodad);
  ASSERT_GE(again, 0);
  EXPECT_EQ(zodad->SetLed(1, 0), 0);
  EXPECT_EQ(Device().Calls(2), (std::vector<DeviceCall>{{"OnConnect", {}, {}}, {"SetLed", {1, 0}, {}}}));
  // The gone link's handle is stale; the new one closes normally.
  EXPECT_NE(zodad->CloseDevice(handle), 0);
  EXPECT_EQ(zodad->CloseDevice(again), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, LinkTest, ::testing::Values(Kind::InProcess, Kind::Socket),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           // Gives the instantiated tests readable suffixes, InProcess and Socket,
                           // in their names.
                           return param.param == Kind::InProcess ? "InProcess" : "Socket";
                         });

// Listing comes before opening, as Open does, and the device's return value must decide the call's
// result: 3 fails it and 0 passes it.
TEST(InProcessTest, DeviceRefusalFailsTheCall) {
  auto device = std::make_shared<FakeDevice>();
  TransportZodad zodad(sim::MakeInProcessLister(device));
  zodad.GetDeviceCount();
  ASSERT_GE(zodad.OpenDevice(0), 0);
  device->result = 3;
  EXPECT_NE(zodad.UartConfig(9), 0);
  device->result = 0;
  EXPECT_EQ(zodad.UartConfig(9), 0);
}

// After a close and a reopen, the packet emitted while closed must not be delivered; the first
// receive must return packet 2.
TEST(InProcessTest, PacketsAfterCloseGoNowhere) {
  auto device = std::make_shared<FakeDevice>();
  TransportZodad zodad(sim::MakeInProcessLister(device));
  zodad.GetDeviceCount();
  const int handle = zodad.OpenDevice(0);
  ASSERT_GE(handle, 0);
  zodad.CloseDevice(handle);
  device->Emit(MakePacket(1));  // the device's timer may still fire after the host left

  zodad.GetDeviceCount();
  ASSERT_GE(zodad.OpenDevice(0), 0);
  device->Emit(MakePacket(2));
  Packet packet{};
  ASSERT_EQ(zodad.OtpRecv(packet), 0);
  EXPECT_EQ(packet, MakePacket(2));
}

// A client speaking the socket protocol by hand.
int RawConnect(const std::string& path) {
  // The address is zero-initialized and strncpy copies at most one byte fewer than the field
  // holds, so sun_path always ends in a zero.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // SOCK_SEQPACKET keeps message boundaries, so one recv returns exactly one message, such as a
  // one-byte answer or a 64-byte packet.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // A five-second receive timeout makes a missing reply fail recv with -1, so a recv returning 0
  // can only mean the peer closed the connection.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

class SocketServerTest : public ::testing::Test {
 protected:
  // Uses the given device or a fresh one; a failed Start is reported but the server is still
  // returned to the test.
  std::unique_ptr<sim::SimServer> Serve(const std::string& name, std::shared_ptr<FakeDevice> with = nullptr) {
    auto server = std::make_unique<sim::SimServer>(with ? with : std::make_shared<FakeDevice>(),
                                                   sim::ServerOptions{dir.Path(), name});
    std::string error;
    EXPECT_TRUE(server->Start(error)) << error;
    return server;
  }

  // The fixture's runtime directory is shared by every server and lister the test makes.
  TestRuntimeDir dir;
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
};

TEST_F(SocketServerTest, StoppingTheServerEndsTheLink) {
  // Stopping the server must wake the pending receive, remove the socket file, and leave the host
  // disconnected and the listing empty.
  auto server = Serve("TEST", device);
  TransportZodad zodad(link::MakeSocketLister(dir.Path()));
  zodad.GetDeviceCount();
  ASSERT_GE(zodad.OpenDevice(0), 0);
  auto receive = Async([&] {
    Packet packet{};
    return zodad.OtpRecv(packet);
  });
  EXPECT_FALSE(ReadyWithin(receive, 50ms));
  server->Stop();
  ASSERT_TRUE(ReadyWithin(receive, kPrompt));
  EXPECT_NE(receive.get(), 0);
  EXPECT_FALSE(std::filesystem::exists(server->SocketPath()));
  EXPECT_NE(zodad.SetLed(1, 0), 0);
  EXPECT_EQ(zodad.IsConnected(), 0);
  EXPECT_EQ(zodad.GetDeviceCount(), 0u);
  server->Stop();  // again: nothing left to do
}

TEST_F(SocketServerTest, OnlyLiveSimulatorsCount) {
  // Beside one live server the directory gets a stale socket, a regular file with the right name,
  // a name with nothing between prefix and suffix, and a foreign name; only the live one may be
  // counted.
  auto live = Serve("live");
  // What a crashed simulator leaves: a bound socket file nobody listens on.
  const std::string dead = link::SimSocketPath(dir.Path(), "dead");
  {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, dead.c_str(), sizeof addr.sun_path - 1);
    // Bound and then closed without listen: the file stays, but any connection to it is refused.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  std::ofstream(link::SimSocketPath(dir.Path(), "file")) << "not a socket";
  std::ofstream(dir.Path() + "/torvex-sim-.sock") << "no name";
  std::ofstream(dir.Path() + "/other.sock") << "someone else's";

  TransportZodad zodad(link::MakeSocketLister(dir.Path()));
  // Count 1 with index 0: only "live" is found.
  EXPECT_EQ(zodad.GetDeviceCount(), 1u);
  ASSERT_GE(zodad.OpenDevice(0), 0);
  EXPECT_EQ(zodad.GetDevicePathNameNew(), std::string(link::kDevicePathPrefix) + "#SIM&live");
  // The listing cleared the dead socket away, so nothing watching the directory takes it for a
  // programmer; files that are no sockets it leaves alone.
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(link::SimSocketPath(dir.Path(), "file")));

  // A new simulator takes over the dead one's name; a live one's it may not.
  auto revived = Serve("dead");
  // Starting a second server under a name that is already live must fail, and the error must say
  // so.
  auto clash = std::make_unique<sim::SimServer>(std::make_shared<FakeDevice>(), sim::ServerOptions{dir.Path(), "live"});
  std::string error;
  EXPECT_FALSE(clash->Start(error));
  EXPECT_NE(error.find("another simulator"), std::string::npos) << error;
  EXPECT_EQ(zodad.GetDeviceCount(), 2u) << "the free one, \"dead\", sorts first";
}

// A simulator's name appears only once it accepts, and only the file it put there is removed
// when it stops: not a successor's that took the name after its own had gone.
TEST_F(SocketServerTest, TheSocketIsThereOnlyWhileItsOwnSimulatorServes) {
  // The socket must accept as soon as its file can be seen, and no temporary name may be left
  // beside it.
  auto first = Serve("TEST");
  const std::string node = first->SocketPath();
  const int probe = RawConnect(node);
  EXPECT_GE(probe, 0) << "accepting as soon as it can be found";
  ::close(probe);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"torvex-sim-TEST.sock"}) << "nothing left under a temporary name";

  // Removing the file by hand lets a second server bind the same name while the first still runs.
  std::filesystem::remove(node);  // gone by hand: the name is free for another simulator
  auto second = Serve("TEST");
  // Stopping the first must not remove the second server's file, which now holds the path.
  first->Stop();
  ASSERT_TRUE(std::filesystem::exists(node));
  TransportZodad zodad(link::MakeSocketLister(dir.Path()));
  EXPECT_EQ(zodad.GetDeviceCount(), 1u);
  second->Stop();
  EXPECT_FALSE(std::filesystem::exists(node));
}

// A watcher's connection stays open while the programmer is there and ends when it goes,
// however it goes; greeted again, the answer says what is there now.
TEST_F(SocketServerTest, AWatcherHearsTheProgrammerGo) {
  // Each pass ends with the device plugged in again, and `server` is destroyed at the end of the
  // pass.
  enum class Leaves { Stopped, Unplugged, Replugged };
  for (const Leaves how : {Leaves::Stopped, Leaves::Unplugged, Leaves::Replugged}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto server = Serve("TEST", device);
    // Before the watcher connects, the Replugged pass starts with the programmer unplugged, so its
    // greeting answer is absent; the other passes start plugged in and see free.
    device->Unplug(how == Leaves::Replugged);
    const int watcher = RawConnect(server->SocketPath());
    ASSERT_GE(watcher, 0);
    // kSockWatch is a one-byte greeting; the reply is a single byte saying whether the programmer
    // is there.
    ASSERT_EQ(::send(watcher, &link::kSockWatch, 1, MSG_NOSIGNAL), 1);
    std::uint8_t answer = 0xFF;
    ASSERT_EQ(::recv(watcher, &answer, 1, 0), 1);
    EXPECT_EQ(answer, how == Leaves::Replugged ? link::kSockAbsent : link::kSockFree);
    pollfd p{watcher, POLLIN, 0};
    // Within 100 ms nothing may arrive while the device's state is unchanged.
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "nothing while the programmer stays as it is";

    if (how == Leaves::Stopped) server->Stop();
    // Unplugged sets the flag, Replugged clears it (a plug back in), and Stopped leaves it clear;
    // each of the three changes must close the watcher's connection.
    device->Unplug(how == Leaves::Unplugged);
    std::uint8_t more = 0;
    EXPECT_EQ(::recv(watcher, &more, 1, 0), 0) << "the end of the connection, not a time-out";
    ::close(watcher);
    if (how != Leaves::Stopped) {
      const int again = RawConnect(server->SocketPath());
      ASSERT_GE(again, 0);
      ASSERT_EQ(::send(again, &link::kSockWatch, 1, MSG_NOSIGNAL), 1);
      ASSERT_EQ(::recv(again, &answer, 1, 0), 1);
      // A new watcher sees the current state: absent after an unplug, free after a replug.
      EXPECT_EQ(answer, how == Leaves::Unplugged ? link::kSockAbsent : link::kSockFree);
      ::close(again);
    }
    device->Unplug(false);
  }
}

// Two free servers give count 2 with index 0; once the first host holds "a", the count for the
// second host is 2 | 1 << 8 = 258, and 258 >> 8 = 1 opens "b".
TEST_F(SocketServerTest, CountPointsAtTheFirstFreeSimulator) {
  auto a = Serve("a");
  auto b = Serve("b");
  TransportZodad first(link::MakeSocketLister(dir.Path()));
  TransportZodad second(link::MakeSocketLister(dir.Path()));
  EXPECT_EQ(first.GetDeviceCount(), 2u);
  ASSERT_GE(first.OpenDevice(0), 0);
  const unsigned count = second.GetDeviceCount();
  EXPECT_EQ(count, 2u | 1u << 8);
  ASSERT_GE(second.OpenDevice(static_cast<int>(count >> 8)), 0);
  EXPECT_EQ(second.GetDevicePathNameNew(), std::string(link::kDevicePathPrefix) + "#SIM&b");
  // With both held there is no free index, so the index bits are 0.
  EXPECT_EQ(first.GetDeviceCount(), 2u) << "both held: the first index";
}

TEST_F(SocketServerTest, BadMessagesFromTheHostAreDropped) {
  // The raw client opens as a host would; the free answer means it now holds the programmer.
  auto server = Serve("TEST", device);
  const int fd = RawConnect(server->SocketPath());
  ASSERT_GE(fd, 0);
  std::uint8_t answer = 0xFF;
  ASSERT_EQ(::send(fd, &link::kSockOpen, 1, MSG_NOSIGNAL), 1);
  ASSERT_EQ(::recv(fd, &answer, 1, 0), 1);
  ASSERT_EQ(answer, link::kSockFree);

  // A 100-byte send is encoded as more than one frame, so split[0] starts a call and split[1]
  // continues it.
  const std::vector<link::Frame> split = link::EncodeCall(link::Call::OtpSend(0, Bytes(100).data(), 100));
  link::Frame garbage{};
  garbage.fill(0xEE);
  const std::uint8_t shortMessage[10] = {3, 0, 1, 0};
  ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
  ::send(fd, shortMessage, sizeof shortMessage, MSG_NOSIGNAL);
  ::send(fd, split[1].data(), split[1].size(), MSG_NOSIGNAL);  // a continuation without its start
  ::send(fd, split[0].data(), split[0].size(), MSG_NOSIGNAL);  // a start left unfinished...
  // A single frame carrying one whole call.
  const link::Frame good = link::EncodeCall(link::Call::SetZol(2))[0];
  ::send(fd, good.data(), good.size(), MSG_NOSIGNAL);  // ...is dropped along with this call
  ::send(fd, good.data(), good.size(), MSG_NOSIGNAL);
  // The garbage, the short message and the stray frames reach the device as nothing; only the
  // second SetZol(2) is delivered.
  EXPECT_EQ(device->Calls(2), (std::vector<DeviceCall>{{"OnConnect", {}, {}}, {"SetZol", {2}, {}}}));

  // The host is still served.
  device->Emit(MakePacket(9));
  Packet packet{};
  EXPECT_EQ(::recv(fd, packet.data(), packet.size(), 0), 64);
  EXPECT_EQ(packet, MakePacket(9));
  ::close(fd);
}

TEST_F(SocketServerTest, SilentClientsDoNotHoldTheProgrammer) {
  // A client that connects and sends no greeting must not block the listing or a real host's open.
  auto server = Serve("TEST", device);
  const int silent = RawConnect(server->SocketPath());  // connects and says nothing
  ASSERT_GE(silent, 0);
  TransportZodad zodad(link::MakeSocketLister(dir.Path()));
  EXPECT_EQ(zodad.GetDeviceCount(), 1u);
  EXPECT_GE(zodad.OpenDevice(0), 0);
  ::close(silent);
}

// Something in the runtime directory that takes connections and never says a word: it is not
// counted, not opened, and neither the listing nor the open waits for it for ever.
TEST_F(SocketServerTest, ASocketThatAcceptsAndNeverAnswersIsNoProgrammer) {
  // A listener with the simulator's naming pattern that accepts connections and never writes to
  // them.
  const std::string mutePath = link::SimSocketPath(dir.Path(), "mute");
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, mutePath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> acceptedCount{0};
  // Accepted connections are held open, not closed, so a client sees silence, not a closed
  // connection; the 20 ms poll lets the loop notice `stop`.
  std::thread mute([&] {
    std::vector<int> held;
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      held.push_back(fd);
      ++acceptedCount;
    }
    for (const int fd : held) ::close(fd);
  });

  TransportZodad zodad(link::MakeSocketLister(dir.Path()));
  // The listing and the open must both give up on the mute socket and return, so the test gets
  // past them.
  EXPECT_EQ(zodad.GetDeviceCount(), 0u);
  EXPECT_EQ(zodad.OpenDevice(0), -1);
  // Opening the mute socket directly yields no transport and a general failure.
  const link::OpenResult opened = link::OpenSimSocket(mutePath);
  EXPECT_EQ(opened.transport, nullptr);
  EXPECT_EQ(opened.error, link::kErrorGenFailure);

  // Beside a live simulator only the live one counts.
  auto live = Serve("live", device);
  // With a live server beside it, the mute one is still skipped.
  EXPECT_EQ(zodad.GetDeviceCount(), 1u);
  ASSERT_GE(zodad.OpenDevice(0), 0);
  EXPECT_EQ(zodad.GetDevicePathNameNew(), link::SimDevicePath("live"));
  EXPECT_GE(acceptedCount.load(), 3) << "the mute socket took the probes and the open";

  // The thread closes the connections it holds before the listener is closed.
  stop = true;
  mute.join();
  ::close(listener);
}

// The simulator program's own loop, with the real device model, in a child process that is
// killed if the test leaves it running.
struct SimulatorChild {
  // "--speed 0" is appended after the caller's options. The parsed arguments are then pointed at
  // the test's directory with verbose output off, and the forked child runs the simulator and
  // leaves through _exit with its result, without running the test process's exit handlers.
  explicit SimulatorChild(const std::string& dir, std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--speed", "0"});
    sim::SimArgs args;
    std::string error;
    EXPECT_TRUE(sim::ParseSimArgs(options, args, error)) << error;
    args.server.runtimeDir = dir;
    args.server.verbose = false;
    pid = ::fork();
    if (pid == 0) ::_exit(sim::RunSimulator(args));
  }
  // Only a child that was started and not reaped is killed and waited for, so a failing test
  // leaves no simulator behind.
  ~SimulatorChild() {
    if (status != -1 || pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Stores the exit status, which also stops the destructor from killing the reaped child.
  bool Reap() { return ::waitpid(pid, &status, 0) == pid; }

  pid_t pid = -1;
  int status = -1;
};

// Opens the first simulator listed, waiting for one to come up.
void OpenOnceListed(TransportZodad& zodad) {
  // The child needs time to bind, so the listing is retried every 10 ms until one appears or
  // kEventually passes. The fatal assertion inside this helper is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  const auto deadline = std::chrono::steady_clock::now() + kEventually;
  while (zodad.GetDeviceCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_GE(zodad.OpenDevice(0), 0);
}

TEST(SimulatorProgramTest, ServesUntilTerminatedThenUnplugs) {
  TestRuntimeDir dir;
  SimulatorChild reaper(dir.Path());
  const pid_t child = reaper.pid;
  ASSERT_GT(child, 0);

  TransportZodad zodad(link::MakeSocketLister(dir.Path()));
  ASSERT_NO_FATAL_FAILURE(OpenOnceListed(zodad));
  // With no --name given, the simulator is listed under its process id.
  EXPECT_EQ(zodad.GetDevicePathNameNew(), link::SimDevicePath(std::to_string(child)));

  // The device model answers through the socket...
  ASSERT_EQ(zodad.ZolIap(CommandCode::HwVersion, 0, 0, 0), 0);
  Packet packet{};
  auto answer = Async([&] { return zodad.OtpRecv(packet); });
  ASSERT_TRUE(ReadyWithin(answer, kEventually));
  ASSERT_EQ(answer.get(), 0);
  EXPECT_EQ(packet[0], link::kPacketHeader);

  // ...until SIGTERM unplugs it.
  auto drain = Async([&] {
    Packet p{};
    int r = 0;
    while ((r = zodad.OtpRecv(p)) == 0) {
    }
    return r;
  });
  ::kill(child, SIGTERM);
  ASSERT_TRUE(ReadyWithin(drain, kEventually));
  EXPECT_NE(drain.get(), 0);
  ASSERT_TRUE(reaper.Reap());
  // After SIGTERM the simulator must exit normally with status 0 and remove its socket file.
  EXPECT_TRUE(WIFEXITED(reaper.status) && WEXITSTATUS(reaper.status) == 0) << reaper.status;
  EXPECT_FALSE(std::filesystem::exists(link::SimSocketPath(dir.Path(), std::to_string(child))));
}

// A simulator killed outright runs no clean-up: the host still loses it at once, the next
// listing neither counts its socket nor leaves it behind, and its name is free again.
TEST(SimulatorProgramTest, AKilledSimulatorIsGoneForHostsAndListings) {
  // The named child is killed with SIGKILL. Its host still loses the link, its socket file is left
  // behind, and a new listing removes the file and frees the name.
  TestRuntimeDir dir;
  SimulatorChild child(dir.Path(), {"--name", "K"});
  ASSERT_GT(child.pid, 0);
  const std::string node = link::SimSocketPath(dir.Path(), "K");
  TransportZodad zodad(link::MakeSocketLister(dir.Path()));
  ASSERT_NO_FATAL_FAILURE(OpenOnceListed(zodad));
  auto receive = Async([&] {
    Packet p{};
    int r = 0;
    while ((r = zodad.OtpRecv(p)) == 0) {
    }
    return r;
  });
  EXPECT_FALSE(ReadyWithin(receive, 50ms));

  ::kill(child.pid, SIGKILL);
  ASSERT_TRUE(ReadyWithin(receive, kEventually));
  EXPECT_NE(receive.get(), 0);
  EXPECT_EQ(zodad.IsConnected(), 0);
  ASSERT_TRUE(child.Reap());
  ASSERT_TRUE(std::filesystem::exists(node)) << "a killed process removes nothing";

  TransportZodad other(link::MakeSocketLister(dir.Path()));
  EXPECT_EQ(other.GetDeviceCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(node));
  // A new server can take the name the killed one left.
  sim::SimServer next(std::make_shared<FakeDevice>(), {dir.Path(), "K"});
  std::string error;
  ASSERT_TRUE(next.Start(error)) << error;
  EXPECT_EQ(other.GetDeviceCount(), 1u);
}

TEST(RuntimeDirTest, ChoosesAndGuardsTheDirectory) {
  test::TempDir tmp;
  const std::string root = tmp.Path("root");
  std::filesystem::create_directory(root);
  const unsigned uid = ::getuid();
  // The fallback directory is named after the user id under `root`.
  const std::string ours = root + "/torvex-sim-" + std::to_string(uid);
  const std::string xdg = tmp.Path("xdg");
  std::filesystem::create_directory(xdg);

  struct Case {
    std::string name;
    std::function<void()> prepare;
    const char* torvex;
    const char* xdg;
    std::string expected;  // empty: refused
  };
  const std::string torvexDir = tmp.Path("mine");
  const std::string linkDir = tmp.Path("mine-link");
  const std::string fileDir = tmp.Path("file");
  // Cases run in order and each prepare changes the state the next ones see: the third case puts
  // the override's permissions back to owner-only, which is why its link is then accepted.
  const std::vector<Case> cases = {
      {"override wins and is created", [] {}, torvexDir.c_str(), xdg.c_str(), torvexDir},
      {"an override others can enter is refused, not fallen back from",
       [&] { std::filesystem::permissions(torvexDir, std::filesystem::perms::others_exec, std::filesystem::perm_options::add); },
       torvexDir.c_str(), xdg.c_str(), ""},
      {"an override reached through a link is checked at its target",
       [&] {
         std::filesystem::permissions(torvexDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
         std::filesystem::create_directory_symlink(torvexDir, tmp.Path("mine-link"));
       },
       linkDir.c_str(), nullptr, linkDir},
      {"an override that is a file is refused", [&] { std::ofstream(tmp.Path("file")) << "x"; }, fileDir.c_str(), nullptr, ""},
      {"then the session's runtime dir", [] {}, nullptr, xdg.c_str(), xdg},
      {"empty variables are unset", [] {}, "", "", ours},
      {"a missing runtime dir falls back", [&] { std::filesystem::remove_all(ours); }, nullptr, "/nonexistent-x", ours},
      {"an existing private dir is kept", [] {}, nullptr, nullptr, ours},
      {"a dir others can enter is refused",
       [&] { std::filesystem::permissions(ours, std::filesystem::perms::group_exec, std::filesystem::perm_options::add); },
       nullptr, nullptr, ""},
      {"a symlink is refused",
       [&] {
         std::filesystem::remove_all(ours);
         std::filesystem::create_directory_symlink(xdg, ours);
       },
       nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    std::string error;
    // An accepted directory comes back with no error; a refused one comes back empty, with an
    // error.
    EXPECT_EQ(link::ResolveRuntimeDir(c.torvex, c.xdg, uid, root, error), c.expected);
    EXPECT_EQ(error.empty(), !c.expected.empty()) << error;
  }
  // The override created in the first case must end up with owner-only permissions, since the
  // third case replaced them.
  EXPECT_EQ(std::filesystem::status(torvexDir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Case order: arguments, success, then speed, scenario file, state file, keep-chip flag and name.
TEST(SimArgsTest, ParsesTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    double speed;
    std::string scenario, state;
    bool keepChip;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{}, true, 1.0, "", "", false, ""},
      {{"--speed", "0", "--keep-chip"}, true, 0.0, "", "", true, ""},
      {{"--speed", "2.5", "--scenario", "s.json", "--state", "chips.json"}, true, 2.5, "s.json", "chips.json", false,
       ""},
      {{"--name", "Line_2-b", "--speed", "0"}, true, 0.0, "", "", false, "Line_2-b"},
      {{"--speed"}, false, 0, "", "", false, ""},
      {{"--speed", "-1"}, false, 0, "", "", false, ""},
      {{"--speed", "fast"}, false, 0, "", "", false, ""},
      {{"--speed", "1x"}, false, 0, "", "", false, ""},
      {{"--scenario"}, false, 0, "", "", false, ""},
      {{"--verbose"}, false, 0, "", "", false, ""},
      {{"--name"}, false, 0, "", "", false, ""},
      {{"--name", ""}, false, 0, "", "", false, ""},
      {{"--name", "../x"}, false, 0, "", "", false, ""},
      {{"--name", "a b"}, false, 0, "", "", false, ""},
      {{"--name", "line.1"}, false, 0, "", "", false, ""},
      {{"--name", "caf\xC3\xA9"}, false, 0, "", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    sim::SimArgs parsed;
    std::string error;
    // A parse that fails must explain why; the parsed fields are checked only when it succeeds.
    ASSERT_EQ(sim::ParseSimArgs(c.args, parsed, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(parsed.device.speed, c.speed);
    EXPECT_EQ(parsed.device.scenarioFile, c.scenario);
    EXPECT_EQ(parsed.device.stateFile, c.state);
    EXPECT_EQ(parsed.device.keepChip, c.keepChip);
    EXPECT_EQ(parsed.server.name, c.name);
  }
}

}  // namespace
}  // namespace torvex
