#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "image/crc.h"
#include "link/programmer.h"
#include "link_fakes.h"
#include "test_support.h"

namespace torvex::link {
namespace {

using namespace std::chrono_literals;
using test::FakeZodad;
using test::RecordingPort;
using test::StatusPacket;

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A bound far above what any wait here needs, even on a loaded machine; a hang still fails
// by the test's time-out.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!pred() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return pred();
}

class ProgrammerTest : public ::testing::Test {
 protected:
  ProgrammerTest() : m_log(m_port, m_dir.Path("tq.log")) {}

  std::unique_ptr<Programmer> Make(Pacing pacing = {0ms, 1ms, 2000ms}) {
    auto p = std::make_unique<Programmer>(m_zodad, m_log, pacing);
    p->StartUp();
    return p;
  }

  test::TempDir m_dir;
  FakeZodad m_zodad;
  RecordingPort m_port;
  Logger m_log;
};

TEST_F(ProgrammerTest, ConnectWithoutProgrammerAsksForOne) {
  m_zodad.deviceCount = 0;
  auto p = Make();
  p->ConnectToggle();
  const auto texts = m_port.Texts();
  EXPECT_TRUE(Contains(texts, "共找到0个设备!"));
  EXPECT_EQ(texts.back(), "请插入USB设备!\n");
  EXPECT_TRUE(m_port.Get(m_port.captions).empty());
  EXPECT_EQ(p->State().connected, 0);
}

TEST_F(ProgrammerTest, ConnectOpensChecksTheLinkAndAsksForVersionAndChip) {
  m_zodad.deviceCount = 0x0101;  // one programmer, to be opened at index 1
  auto p = Make();
  p->ConnectToggle();
  EXPECT_EQ(p->State().connected, 1);
  EXPECT_EQ(p->State().deviceHandle, 7);

  const std::vector<std::string> expected = {"SetDeviceID", "GetDllVersion", "GetDeviceCount", "OpenDevice", "SetLed",
                                             "UartConfig", "ZolIap", "ZolIap", "ZolIap"};
  EXPECT_EQ(m_zodad.CallNames(), expected);
  const auto calls = m_zodad.Calls();
  EXPECT_EQ(calls[3].args, std::vector<long long>{1});
  EXPECT_EQ(calls[6].args[0], static_cast<long long>(CommandCode::LinkCheck));
  EXPECT_EQ(calls[7].args[0], static_cast<long long>(CommandCode::HwVersion));
  EXPECT_EQ(calls[8].args[0], static_cast<long long>(CommandCode::AutoDetect));

  const auto texts = m_port.Texts();
  for (const char* line : {"打开设备成功!\n", "设备打开正常!\n", "USB设备已打开!\n"}) EXPECT_TRUE(Contains(texts, line)) << line;
  EXPECT_EQ(m_port.Get(m_port.captions)[static_cast<int>(Control::IspConnect)], "烧录器断开");
  // The thread log lines reach the file too, stamped with milliseconds.
  std::ifstream file(m_dir.Path("tq.log"));
  std::string first;
  std::getline(file, first);
  EXPECT_EQ(first.substr(12), " 打开设备成功!");

  p->ConnectToggle();  // and off again
  EXPECT_EQ(p->State().connected, 0);
  EXPECT_EQ(m_port.Texts().back(), "设备关闭成功!\n");
  EXPECT_EQ(m_port.Get(m_port.captions)[static_cast<int>(Control::IspConnect)], "烧录器连接");
}

TEST_F(ProgrammerTest, ConnectFailures) {
  const struct {
    const char* name;
    int openResult, openError, uartResult;
    int failingIap;  // command code whose send fails, 0: none
    std::vector<std::string> tail;
    int connected;
  } cases[] = {
      {"held by another program", -1, kErrorSharingViolation, 0, 0,
       {"打开设备失败：设备已经被打开!\n", "请插入USB设备!\n"}, 0},
      {"open fails", -1, 5, 0, 0, {"打开设备失败!\n", "请插入USB设备!\n"}, 0},
      {"UART not usable", 7, 0, 1, 0, {"打开设备成功!\n", "设备打开错误!\n"}, 0},
      {"link check not delivered", 7, 0, 0, 0x08, {"设备打开正常!\n", "USB通讯错误!\n"}, 1},
      {"hardware version not asked", 7, 0, 0, 0x10, {"USB设备已打开!\n", "询问硬件版本失败!\n"}, 1},
      {"detection not asked", 7, 0, 0, 0x11, {"USB设备已打开!\n", "自动检测失败!\n"}, 1},
  };
  for (const auto& c : cases) {
    FakeZodad zodad;
    RecordingPort port;
    Logger log(port, m_dir.Path("tq.log"));
    zodad.openResult = c.openResult;
    zodad.openError = c.openError;
    zodad.uartResult = c.uartResult;
    zodad.iapResult = [&](CommandCode code) { return static_cast<int>(code) == c.failingIap ? 1 : 0; };
    {
      Programmer p(zodad, log, {0ms, 1ms, 100ms});
      p.ConnectToggle();
      const auto texts = port.Texts();
      ASSERT_GE(texts.size(), c.tail.size()) << c.name;
      EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<long>(c.tail.size()), texts.end()), c.tail) << c.name;
      EXPECT_EQ(p.State().connected, c.connected) << c.name;
    }
    if (c.openError == kErrorSharingViolation) {
      EXPECT_EQ(zodad.Calls().back().args, std::vector<long long>{-1}) << "closes handle -1";
    }
  }
}

TEST_F(ProgrammerTest, ReceiverDecodesPacketsAndMovesTheStepClock) {
  auto p = Make();
  p->ConnectToggle();
  m_zodad.Push(StatusPacket(0xFF));
  ASSERT_TRUE(Eventually([&] { return p->State().hwVersionSeen.load(); }));
  link::Packet foreign = StatusPacket(0x09);
  foreign[0] = 0x23;  // not ours: no effects, but the packet still counts
  m_zodad.Push(foreign);
  m_zodad.Push(StatusPacket(0x93));
  ASSERT_TRUE(Eventually([&] {
    const auto m = m_port.Get(m_port.messages);
    return std::count(m.begin(), m.end(), msg::kJobDone) == 3;
  }));
  const auto texts = m_port.Texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("硬件版本返回成功 "); }));
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("烧录计数已清零 "); }));
  EXPECT_FALSE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("芯片校验成功"); }));
  // The receiver moves the step clock after the packet's synchronous message has returned.
  EXPECT_TRUE(Eventually([&] { return p->State().stepStartTick == p->State().packetTick; }));
}

TEST_F(ProgrammerTest, DisconnectEndsTheReceiverWithoutAHang) {
  auto p = Make();
  p->ConnectToggle();
  ASSERT_TRUE(Eventually([&] { return p->State().receiverRunning.load() == 1; }));
  p->ConnectToggle();
  EXPECT_TRUE(Eventually([&] { return m_zodad.IsConnected() == 0; }));
  p.reset();  // joins the receiver; a hang here fails the test by time-out
}

TEST_F(ProgrammerTest, DeviceNotifications) {
  auto p = Make();
  p->OnDeviceArrival("\\\\?\\HID#VID_046D&PID_C077#mouse");
  EXPECT_EQ(m_port.Texts().back(), "compare faild");
  EXPECT_EQ(p->State().connected, 0);

  p->OnDeviceArrival(m_zodad.path);
  EXPECT_TRUE(Contains(m_port.Texts(), "USB设备被插入!"));
  ASSERT_EQ(p->State().connected, 1);

  // Another programmer leaving resets the caption but keeps this link.
  p->OnDeviceRemoval("\\\\?\\HID#VID_03EC&PID_0206#OTHER");
  EXPECT_EQ(m_port.Texts().back(), "USB设备被拔出!");
  EXPECT_EQ(p->State().connected, 1);

  // Our own programmer leaving closes the link; the path compares without case.
  std::string name = m_zodad.path;
  name.back() = 'e';
  m_zodad.path.back() = 'E';
  p->OnDeviceRemoval(name);
  const auto texts = m_port.Texts();
  EXPECT_TRUE(Contains(texts, "设备被拔出!"));
  EXPECT_EQ(texts.back(), "USB设备已关闭!");
  EXPECT_EQ(p->State().connected, 0);
  EXPECT_EQ(p->State().receiverRunning, 0);
}

TEST_F(ProgrammerTest, SingleCommands) {
  auto p = Make();
  m_zodad.iapResult = [](CommandCode) { return 1; };
  p->AutoDetect();
  p->EepromRead();
  p->EeVoltage(3, 4500);
  EXPECT_NE(p->ReadStatistics(), 0);
  p->FwMode();  // not connected
  const std::vector<std::string> tail = {"自动检测失败!\n", "读取EEPROM数据失败!\n", "清除烧录计数失败!\n",
                                         "测试器未连接到PC，请检查USB连线!\n",
                                         "\r\n============================\r\n============================",
                                         "请使能烧录器连接"};
  EXPECT_EQ(m_port.Texts(), tail);
  EXPECT_EQ(m_zodad.Calls()[4].args, (std::vector<long long>{0x17, 3, 4500, 0}));
  p->ResetChip();
  EXPECT_EQ(m_port.Texts().back(), "复位芯片成功!");
}

// A sender's wait counts the answers since it armed the cell, so two that come back to back are
// both seen and one that came before arming is not; it gives up when the link goes down.
TEST(WaitForAnswerTest, CountsAnswersSinceArmingAndEndsWhenTheLinkGoesDown) {
  LinkState state;
  state.connected = 1;
  state.Answer(0x11);  // left from an earlier wait
  std::uint32_t armed = state.Arm(0xAA);
  state.Answer(0x47);
  state.Answer(0x3F);
  EXPECT_EQ(WaitForAnswer(state, armed, 2, 30s, 1ms), std::optional<std::uint8_t>(0x3F));

  armed = state.Arm(0xAA);
  state.Answer(0x47);
  EXPECT_EQ(WaitForAnswer(state, armed, 2, 50ms, 1ms), std::nullopt) << "one answer is not two";

  armed = state.Arm(0xAA);
  std::thread programmer([&] {
    std::this_thread::sleep_for(20ms);
    state.Answer(0x47);
    state.Answer(0x00);
  });
  EXPECT_EQ(WaitForAnswer(state, armed, 2, 30s, 1ms), std::optional<std::uint8_t>(0x00));
  programmer.join();

  // Only the link going down can end this wait; one that missed it holds the test until its
  // time-out.
  armed = state.Arm(0xAA);
  std::thread unplug([&] {
    std::this_thread::sleep_for(20ms);
    state.connected = 0;
  });
  EXPECT_EQ(WaitForAnswer(state, armed, 1, std::chrono::hours(24), 1ms), std::nullopt);
  unplug.join();
}

// The firmware update against a programmer that accepts every block (the update's main path
// runs in link_sim_test against this fake and the simulator alike).
class FirmwareTest : public ProgrammerTest {
 protected:
  void SetUp() override {
    m_zodad.answer = [this](CommandCode code, std::uint32_t, std::uint32_t, std::uint32_t) -> std::vector<Packet> {
      if (code == CommandCode::FwBlock || code == CommandCode::FwFinish) return {StatusPacket(m_blockAnswer)};
      return {};
    };
  }
  std::uint8_t m_blockAnswer = 0x0D;
};

TEST_F(FirmwareTest, StopsAndSaysWhy) {
  const struct {
    const char* name;
    std::uint8_t answer;      // 0: no answer at all
    bool sendFails;
    std::string lastLine;     // "" when the log text is replaced instead
    std::string replaced;
    std::chrono::milliseconds timeout = 10s;  // short only where no answer is to come
  } cases[] = {
      {"refused block", 0x0A, false, "FLASH擦除错误!", ""},
      {"no answer", 0, false, "烧录器无应答，已等待100 ms，固件更新中止!\n", "", 100ms},
      {"send fails", 0x0D, true, "", "发送错误!\n"},
  };
  for (const auto& c : cases) {
    FakeZodad zodad;
    RecordingPort port;
    Logger log(port, m_dir.Path("tq.log"));
    zodad.sendResult = c.sendFails ? 1 : 0;
    zodad.answer = [&](CommandCode code, std::uint32_t, std::uint32_t, std::uint32_t) -> std::vector<Packet> {
      if (c.answer != 0 && code == CommandCode::FwBlock) return {StatusPacket(c.answer)};
      return {};
    };
    Programmer p(zodad, log, {0ms, 1ms, c.timeout});
    p.ConnectToggle();
    ASSERT_TRUE(p.FwUpdate(m_dir.Write("fw.bin", std::string(3000, 'x')))) << c.name;
    p.JoinJob();
    const auto texts = port.Texts();
    if (!c.lastLine.empty()) {
      EXPECT_TRUE(texts.back().starts_with(c.lastLine)) << c.name << ": " << texts.back();
    } else {
      EXPECT_EQ(port.Get(port.replaced), std::vector<std::string>{c.replaced}) << c.name;
    }
    const auto calls = zodad.Calls();
    EXPECT_FALSE(std::any_of(calls.begin(), calls.end(),
                             [](const auto& call) { return call.name == "ZolIap" && call.args[0] == 0x06; }))
        << c.name << ": never finishes";
    EXPECT_TRUE(port.Get(port.enabled_)[static_cast<int>(Control::BootEnable)]) << c.name;
  }
}

TEST_F(FirmwareTest, RefusesWhatCannotBeSent) {
  auto p = Make();
  EXPECT_FALSE(p->FwUpdate(m_dir.Write("fw.bin", std::string(100, 'x'))));  // not connected
  EXPECT_EQ(m_port.Texts().back(), "请使能烧录器连接!");
  EXPECT_TRUE(Contains(m_port.Texts(), "文件打开成功!"));
  p->ConnectToggle();
  EXPECT_FALSE(p->FwUpdate(m_dir.Write("big.bin", std::string(0x10001, 'x'))));
  EXPECT_EQ(m_port.Texts().back(), "固件文件超过64KB，不能下载: " + m_dir.Path("big.bin") + "\n");
  EXPECT_FALSE(p->FwUpdate(m_dir.Path("missing.bin")));
  EXPECT_EQ(m_port.Texts().back(), "File Open Fail " + m_dir.Path("missing.bin"));
  // An empty image would leave the programmer without firmware: nothing is sent, not even the finish.
  EXPECT_FALSE(p->FwUpdate(m_dir.Write("empty.bin", std::string())));
  EXPECT_EQ(m_port.Texts().back(), "固件文件为空，不能下载: " + m_dir.Path("empty.bin") + "\n");
  const auto calls = m_zodad.Calls();
  EXPECT_FALSE(std::any_of(calls.begin(), calls.end(), [](const auto& c) {
    return c.name == "OtpSend" || (c.name == "ZolIap" && c.args[0] == 0x06);
  }));
  EXPECT_TRUE(p->FwUpdate(m_dir.Write("max.bin", std::string(0x10000, 'x'))));  // exactly 64 KiB fits
  p->JoinJob();
}

}  // namespace
}  // namespace torvex::link
