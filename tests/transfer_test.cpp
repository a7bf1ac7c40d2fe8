/*
 * Tests RunTransfer's three sending threads (whole image, blocks with header and trailer, padded
 * pages) and the EEPROM and user-data senders against a recording fake of the programmer library
 * and a recording UI port. Each library call is rendered by Describe as a name, its arguments and
 * a CRC fingerprint of its bytes, so a run is checked as one list of strings against a list built
 * from the job. The fixture feeds answers straight into the shared LinkState while a command is
 * being sent, picked by the swappable m_replies. Some tests drive a real Programmer instead, so
 * answers come as status packets and are decoded. FailingZodad wraps the fake to make the nth call
 * of one name fail.
 */
#include "jobs/transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "image/crc.h"
#include "link/programmer.h"
#include "link_fakes.h"
#include "test_support.h"

namespace torvex::jobs {
namespace {

using namespace std::chrono_literals;
using link::CommandCode;
using link::Control;
using test::FakeZodad;
using test::RecordedCall;
using test::RecordingPort;
using test::StatusPacket;

// Recorded arguments are long long, so a command code is widened before it can be compared with
// them.
constexpr long long Code(CommandCode c) { return static_cast<long long>(c); }

// Every transfer sends from its own image; a pattern that differs from piece to piece shows
// which bytes went where.
PreparedJob Job(Thread thread, std::uint32_t length, std::string chip = "K2B4") {
  PreparedJob job;
  job.ok = true;
  job.thread = thread;
  job.length = length;
  job.chipModel = std::move(chip);
  job.image.resize(length);
  // Seven times i alone repeats every 256 bytes, so every piece would look alike; the i/256 term
  // shifts each piece. Byte 0 is 1, but byte 256 is (1792 + 1 + 1) mod 256 = 2.
  for (std::size_t i = 0; i < length; ++i) job.image[i] = static_cast<std::uint8_t>(i * 7 + i / 256 + 1);
  return job;
}

// from + count must lie inside job.image; the span is not checked against its size.
std::span<const std::uint8_t> Bytes(const PreparedJob& job, std::size_t from, std::size_t count) {
  return {job.image.data() + from, count};
}

// A call as "Name(arg,...)", with a fingerprint of the bytes it carried.
std::string Describe(const std::string& name, const std::vector<long long>& args,
                     std::span<const std::uint8_t> data = {}) {
  // Describe("SetZol", {1}) gives "SetZol(1)"; with bytes it becomes "OtpSend(0,256)#<crc>/256".
  // Empty data adds nothing, so calls without bytes compare by name and arguments only.
  std::string s = name + "(";
  for (std::size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + std::to_string(args[i]);
  s += ")";
  if (!data.empty()) s += "#" + std::to_string(image::CrcXmodem(data)) + "/" + std::to_string(data.size());
  return s;
}
std::vector<std::string> Describe(const std::vector<RecordedCall>& calls) {
  std::vector<std::string> out;
  for (const RecordedCall& c : calls) out.push_back(Describe(c.name, c.args, c.data));
  return out;
}

TransferPacing Quick(std::chrono::milliseconds timeout = 5000ms) {
  // Starts from unpaced timing so that tests do not wait out the real pauses. All three waits get
  // one bound: a generous default for waits that should be answered, and a short one where the
  // test expects a timeout, which also shows up in the log text.
  TransferPacing p = TransferPacing::Unpaced();
  p.startTimeout = p.blockTimeout = p.pageTimeout = timeout;
  return p;
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// "<prefix>N ms\n" -> N, or -1 when the line does not have that shape.
int ElapsedOf(const std::string& line, const std::string& prefix) {
  int ms = -1;
  char tail[8] = {};
  // The number must be read right after the prefix, followed by "ms"; a line whose number is
  // missing gives -1.
  if (!StartsWith(line, prefix) || std::sscanf(line.c_str() + prefix.size(), "%dms%7s", &ms, tail) < 1) return -1;
  // The line must also end in "ms" and a newline: "<prefix>123ms\n" yields 123.
  return line.size() > 3 && line.substr(line.size() - 3) == "ms\n" ? ms : -1;
}

// Forwards to the recording fake, except that the nth call of one name fails without going out.
class FailingZodad final : public link::Zodad {
 public:
  // nth is 1-based and counts only calls of that name. An empty name matches none of the counted
  // calls, so the wrapper then never fails.
  FailingZodad(FakeZodad& inner, std::string name, int nth) : m_inner(inner), m_name(std::move(name)), m_nth(nth) {}

  // These calls are forwarded without being counted, so calls and failedAt refer only to ZolIap,
  // SetZol and OtpSend.
  int SetDeviceID(std::string_view f) override { return m_inner.SetDeviceID(f); }
  int GetDllVersion() override { return m_inner.GetDllVersion(); }
  unsigned GetDeviceCount() override { return m_inner.GetDeviceCount(); }
  int IsConnected() override { return m_inner.IsConnected(); }
  int OpenDevice(int index) override { return m_inner.OpenDevice(index); }
  int CloseDevice(int handle) override { return m_inner.CloseDevice(handle); }
  std::string GetDevicePathNameNew() override { return m_inner.GetDevicePathNameNew(); }
  int SetLed(int on, int blink) override { return m_inner.SetLed(on, blink); }
  int UartConfig(int value) override { return m_inner.UartConfig(value); }
  int ZolIap(CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) override {
    // The failing call returns 1 and is never forwarded, so the inner fake neither records it nor
    // produces any answer for it.
    return Fails("ZolIap") ? 1 : m_inner.ZolIap(code, a1, a2, a3);
  }
  int SetZol(std::uint32_t value) override { return Fails("SetZol") ? 1 : m_inner.SetZol(value); }
  int OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) override {
    return Fails("OtpSend") ? 1 : m_inner.OtpSend(offset, length, bytes);
  }
  int OtpRecv(link::Packet& packet) override { return m_inner.OtpRecv(packet); }
  int LastError() const override { return m_inner.LastError(); }

  int calls = 0;     // transfer calls made, the failing one included
  int failedAt = 0;  // which of them failed (1-based), 0: none

 private:
  bool Fails(const std::string& name) {
    ++calls;
    // Short-circuiting means m_seen only advances for the watched name. With "OtpSend" and nth 2,
    // the second OtpSend fails and failedAt takes the running count of all counted calls; later
    // calls pass again because m_seen has gone beyond nth.
    if (name != m_name || ++m_seen != m_nth) return false;
    failedAt = calls;
    return true;
  }

  // Held by reference, so the wrapped fake must outlive this wrapper.
  FakeZodad& m_inner;
  std::string m_name;
  int m_nth;
  int m_seen = 0;
};

// Answers go straight into the handshake cell while the command that causes them is being sent.
class TransferTest : public ::testing::Test {
 protected:
  using Replies = std::function<std::vector<std::uint8_t>(CommandCode, std::uint32_t)>;

  // m_log is built from m_port and m_dir, which works only because both are declared before it.
  TransferTest() : m_log(m_port, m_dir.Path("tq.log")) {
    // Marked connected so that the waits do not end with the link-down path unless a test clears
    // it.
    m_state.connected = 1;
    // Each byte that m_replies returns is pushed into m_state while the command is still inside
    // the fake, and no packets are returned. The lambda reads m_replies through this, so tests
    // that copy this answer into their own fake still follow later changes to m_replies and still
    // fill m_state.
    m_zodad.answer = [this](CommandCode code, std::uint32_t a1, std::uint32_t, std::uint32_t) {
      for (const std::uint8_t v : m_replies(code, a1)) m_state.Answer(v);
      return std::vector<link::Packet>{};
    };
  }

  // The programmer's good answers: chip ready (twice, as when programming at once), blocks and
  // trailer verified, pages accepted.
  static std::vector<std::uint8_t> Good(CommandCode code, std::uint32_t) {
    // The default code at the end sends nothing back, so SetZol, OtpSend and any other command get
    // no answer.
    switch (code) {
      case CommandCode::OfflineStart: return {link::reply::kChipReady, link::reply::kChipReady};
      case CommandCode::OfflineBlock:
      case CommandCode::OfflineTrailer: return {link::reply::kVerified};
      case CommandCode::ImageBlock: return {link::reply::kChecksumAccepted};
      default: return {};
    }
  }

  // Both buttons are switched off first, so that afterwards Buttons() shows which ones the thread
  // turned back on.
  TransferOutcome Run(const PreparedJob& job, int mode, link::Zodad& zodad, const TransferPacing& pacing = Quick()) {
    // The job's buttons are disabled while it runs; the thread decides how they end.
    m_port.EnableControl(Control::IspConnect, false);
    m_port.EnableControl(Control::IspProgram, false);
    TransferContext ctx;
    ctx.mode = mode;
    return RunTransfer(job, ctx, zodad, m_state, m_log, pacing);
  }
  TransferOutcome Run(const PreparedJob& job, int mode = 0) { return Run(job, mode, m_zodad); }

  // Read as (IspConnect enabled, IspProgram enabled).
  std::pair<bool, bool> Buttons() const {
    auto enabled = m_port.Get(m_port.enabled_);
    return {enabled[static_cast<int>(Control::IspConnect)], enabled[static_cast<int>(Control::IspProgram)]};
  }
  // An empty string means the thread never replaced a log line.
  std::string LastReplaced() const {
    const auto r = m_port.Get(m_port.replaced);
    return r.empty() ? std::string() : r.back();
  }
  std::string LastLine() const {
    const auto t = m_port.Texts();
    return t.empty() ? std::string() : t.back();
  }

  // The order of these members matters: m_log is built from m_dir and m_port.
  test::TempDir m_dir;
  FakeZodad m_zodad;
  RecordingPort m_port;
  link::Logger m_log;
  link::LinkState m_state;
  // Tests overwrite this to change single answers; captures by reference must outlive the run.
  Replies m_replies = Good;
};

// 0x2082 bytes give 32 pieces of 256 and one of 0x82 (130), each with offsets from the start of
// the image, followed by SetZol with the requested value.
std::vector<std::string> ExpectedImageCalls(const PreparedJob& job, std::uint32_t zol) {
  std::vector<std::string> out;
  for (std::uint32_t at = 0; at < job.length; at += 256) {
    const std::uint32_t n = std::min<std::uint32_t>(256, job.length - at);
    out.push_back(Describe("OtpSend", {at, n}, Bytes(job, at, n)));
  }
  out.push_back(Describe("SetZol", {zol}));
  return out;
}

TEST_F(TransferTest, ImageThreadSendsPiecesThenRequestsTheMode) {
  const PreparedJob job = Job(Thread::SendImage, 0x2082);
  // Mode 0 must request 1 and mode 1 must request 2.
  for (const auto& [mode, zol] : {std::pair{0, 1u}, std::pair{1, 2u}}) {
    // A fresh fake per mode keeps each run's call list separate; the port and state are shared by
    // both runs.
    FakeZodad zodad;
    EXPECT_EQ(Run(job, mode, zodad), TransferOutcome::Sent);
    const auto calls = Describe(zodad.Calls());
    ASSERT_EQ(calls.size(), 34u) << "32 pieces of 256, one of 130, the mode";
    EXPECT_EQ(calls, ExpectedImageCalls(job, zol)) << "mode " << mode;
  }
  // The bar counts against the largest job, so 0x2082 bytes reach only 12 before the end.
  const auto progress = m_port.Get(m_port.progress);
  // Each run reports 34 values, one per piece plus a final 100, so index 32 is the first run's
  // last piece and index 33 its end.
  ASSERT_EQ(progress.size(), 2 * 34u);
  EXPECT_EQ(progress[0], 0);
  EXPECT_EQ(progress[32], 12);
  EXPECT_EQ(progress[33], 100);
  EXPECT_GE(ElapsedOf(LastLine(), "下载完毕! "), 0) << LastLine();
  EXPECT_EQ(m_port.Get(m_port.messages), (std::vector<int>{link::msg::kFail, link::msg::kFail}));
  EXPECT_TRUE(m_port.Get(m_port.replaced).empty());
  // After the run the step start has been set to the last packet tick.
  EXPECT_EQ(m_state.stepStartTick.load(), m_state.packetTick.load());
}

TEST_F(TransferTest, ImageThreadLeavesTheBarToTheReceiverForChipsThatReport) {
  // For these chips the thread sends the same calls but reports no progress at all.
  for (const char* chip : {"K2E8", "L5Q80", "K2F5", "N3W14", "N3W14E", "N3W14V2", "N3W14V20", "N3W27", "F2N31"}) {
    FakeZodad zodad;
    EXPECT_EQ(Run(Job(Thread::SendImage, 0x2082, chip), 0, zodad), TransferOutcome::Sent) << chip;
    EXPECT_EQ(zodad.Calls().size(), 34u) << chip;
  }
  EXPECT_TRUE(m_port.Get(m_port.progress).empty());
}

// The block thread against the receiver: answers come as status packets and are decoded.
TEST_F(TransferTest, BlocksThreadSendsHeaderBlocksAndTrailerThroughTheReceiver) {
  // 0x8082 bytes make four blocks of 0x2000 and a trailer of 0x82.
  const PreparedJob job = Job(Thread::SendBlocks, 0x8082, "Q4T35");
  const struct {
    int mode;
    std::uint32_t zol;
    std::vector<std::uint8_t> startStatus;  // initialised, calibrated: back to back in one go
  } cases[] = {{0, 1, {0x00, 0x47}}, {1, 2, {0x47}}};
  for (const auto& c : cases) {
    FakeZodad zodad;
    RecordingPort port;
    link::Logger log(port, m_dir.Path("tq.log"));
    // A real Programmer is used so that its receiver decodes the status packets and writes the
    // final log lines.
    link::Programmer programmer(zodad, log, {0ms, 1ms, 2000ms});
    programmer.SetChipModel("Q4T35");
    programmer.StartUp();
    programmer.ConnectToggle();
    ASSERT_EQ(programmer.State().connected, 1);
    // Answers come back as status packets. Mode 0 gets two start packets and mode 1 gets one,
    // matching the start answers each mode waits for.
    zodad.answer = [&](CommandCode code, std::uint32_t, std::uint32_t, std::uint32_t) {
      std::vector<link::Packet> packets;
      if (code == CommandCode::OfflineStart) {
        for (const std::uint8_t s : c.startStatus) packets.push_back(StatusPacket(s));
      } else if (code == CommandCode::OfflineBlock || code == CommandCode::OfflineTrailer) {
        packets.push_back(StatusPacket(0x3F));
      }
      return packets;
    };
    // Calls made while starting up and connecting are left out of the comparison.
    const std::size_t before = zodad.Calls().size();
    port.EnableControl(Control::IspProgram, false);
    TransferContext ctx;
    ctx.mode = c.mode;
    EXPECT_EQ(RunTransfer(job, ctx, zodad, programmer.State(), programmer.Log(), Quick()), TransferOutcome::Sent)
        << "mode " << c.mode;

    // The 64-byte header is sent first, taken from 0x8082 - 0x42 = 0x8040, which leaves the last
    // two bytes outside it.
    std::vector<std::string> expected = {Describe("SetZol", {c.zol}),
                                         Describe("OtpSend", {0, 64}, Bytes(job, 0x8082 - 0x42, 64)),
                                         Describe("ZolIap", {Code(CommandCode::OfflineStart), 0, 0, 0})};
    // Each block goes out as 32 pieces of 256 with offsets relative to the block, then
    // OfflineBlock with the block's base, size and CRC-XMODEM.
    for (std::uint32_t base = 0; base < 0x8000; base += 0x2000) {
      for (std::uint32_t at = 0; at < 0x2000; at += 256) {
        expected.push_back(Describe("OtpSend", {at, 256}, Bytes(job, base + at, 256)));
      }
      expected.push_back(Describe("ZolIap", {Code(CommandCode::OfflineBlock), base, 0x2000,
                                             image::CrcXmodem(Bytes(job, base, 0x2000))}));
    }
    expected.push_back(Describe("OtpSend", {0, 0x82}, Bytes(job, 0x8000, 0x82)));
    expected.push_back(Describe("ZolIap", {Code(CommandCode::OfflineTrailer), 0x8000, 0x82,
                                           image::CrcXmodem(Bytes(job, 0x8000, 0x82))}));
    const auto calls = zodad.Calls();
    EXPECT_EQ(Describe({calls.begin() + static_cast<long>(before), calls.end()}), expected) << "mode " << c.mode;

    const auto progress = port.Get(port.progress);
    // The 128 block pieces plus the trailer give 129 values.
    ASSERT_EQ(progress.size(), 129u);
    // 0x8000 of 0x8082 bytes is 32768 * 100 / 32898, about 99.6, which truncates to 99.
    EXPECT_EQ(progress[127], 99);  // all program bytes of 0x8082
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(port.Get(port.replaced).back(), "下载完毕!\n");
    const auto texts = port.Texts();
    ASSERT_GE(texts.size(), 2u);
    // The line before the completion text carries the elapsed time.
    EXPECT_GE(ElapsedOf(texts[texts.size() - 2], "芯片编程成功! "), 0) << texts[texts.size() - 2];
    EXPECT_EQ(texts.back(), "下载完毕!\n");
    auto enabled = port.Get(port.enabled_);
    EXPECT_TRUE(enabled[static_cast<int>(Control::IspConnect)]);
    EXPECT_TRUE(enabled[static_cast<int>(Control::IspProgram)]);
  }
}

// Answers to the start command are counted from the one arming before it: two that come back
// before the thread looks are both seen, and the last one decides.
TEST_F(TransferTest, BlocksThreadStartHandshake) {
  using link::reply::kChipFailed;
  using link::reply::kChipReady;
  const struct {
    int mode;
    std::vector<std::uint8_t> answers;
    TransferOutcome outcome;
  } cases[] = {
      {0, {kChipReady, kChipReady}, TransferOutcome::Sent},
      {0, {kChipFailed, kChipReady}, TransferOutcome::Sent},
      {0, {kChipReady, kChipFailed}, TransferOutcome::Stopped},
      {0, {kChipReady}, TransferOutcome::TimedOut},  // programming at once needs the second answer
      {1, {kChipReady}, TransferOutcome::Sent},
      {1, {kChipFailed}, TransferOutcome::Stopped},
  };
  const PreparedJob job = Job(Thread::SendBlocks, 0x4082, "R7G08");
  for (const auto& c : cases) {
    FakeZodad zodad;
    // Copies the fixture's answer, so replies still go through m_replies into m_state.
    zodad.answer = m_zodad.answer;
    m_replies = [&](CommandCode code, std::uint32_t a1) {
      return code == CommandCode::OfflineStart ? c.answers : Good(code, a1);
    };
    const std::size_t replacedBefore = m_port.Get(m_port.replaced).size();
    // A 100 ms bound keeps the timeout case short.
    EXPECT_EQ(Run(job, c.mode, zodad, Quick(100ms)), c.outcome) << "mode " << c.mode << ", " << c.answers.size();
    const auto names = zodad.CallNames();
    // SetZol, header and start make the first three calls; any fourth means blocks were sent after
    // the start.
    const bool wentOn = names.size() > 3;
    EXPECT_EQ(wentOn, c.outcome == TransferOutcome::Sent) << "mode " << c.mode;
    if (c.outcome == TransferOutcome::Stopped) {
      // A refusal is the receiver's to report.
      EXPECT_EQ(m_port.Get(m_port.replaced).size(), replacedBefore);
      EXPECT_EQ(Buttons(), std::pair(true, true));
    }
  }
}

TEST_F(TransferTest, BlocksThreadStopsOnARefusedBlockOrTrailer) {
  const PreparedJob job = Job(Thread::SendBlocks, 0x4082, "R7G04");
  const struct {
    CommandCode code;
    std::uint32_t address;
    std::size_t calls;  // made before the thread ended
  } cases[] = {
      {CommandCode::OfflineBlock, 0, 3 + 33},
      {CommandCode::OfflineBlock, 0x2000, 3 + 66},
      {CommandCode::OfflineTrailer, 0x4000, 3 + 66 + 2},
  };
  // 0x4082 is two blocks and a trailer. A refusal of block 0 stops after 3 + 32 pieces + its
  // command = 36 calls. A refusal of the second block stops after 3 + 66, and a refusal of the
  // trailer after 3 + 66 + its bytes and command.
  for (const auto& c : cases) {
    FakeZodad zodad;
    zodad.answer = m_zodad.answer;
    m_replies = [&](CommandCode code, std::uint32_t a1) {
      return code == c.code && a1 == c.address ? std::vector<std::uint8_t>{link::reply::kStageFailed} : Good(code, a1);
    };
    EXPECT_EQ(Run(job, 1, zodad), TransferOutcome::Stopped) << c.address;
    EXPECT_EQ(zodad.Calls().size(), c.calls) << c.address;
    EXPECT_EQ(Buttons(), std::pair(true, true));
  }
  EXPECT_TRUE(m_port.Get(m_port.replaced).empty());
}

// The programmer may report between the thread's steps; the success report counts from the last.
TEST_F(TransferTest, BlocksThreadReportsTimeFromTheLastStepStart) {
  m_replies = [this](CommandCode code, std::uint32_t a1) {
    // Moving the step start back 1000 ms while the trailer is sent stands for a report arriving
    // between steps; the success line must then show at least 1000 ms.
    if (code == CommandCode::OfflineTrailer) m_state.stepStartTick = link::TickMs() - 1000;
    return Good(code, a1);
  };
  EXPECT_EQ(Run(Job(Thread::SendBlocks, 0x4082, "R7G04"), 1), TransferOutcome::Sent);
  const auto texts = m_port.Texts();
  ASSERT_GE(texts.size(), 2u);
  const int elapsed = ElapsedOf(texts[texts.size() - 2], "芯片编程成功! ");
  EXPECT_GE(elapsed, 1000);
  // The upper bound allows up to 5000 ms of slack for a slow run.
  EXPECT_LT(elapsed, 1000 + 5000);
  EXPECT_EQ(m_state.stepStartTick.load(), m_state.packetTick.load());
}

TEST_F(TransferTest, PagesThreadPadsSendsPagesAndCommitsByMode) {
  PreparedJob job = Job(Thread::SendPages, 0x1234, "S5V2");
  // The two bytes past the length must not show up in any page.
  job.image.push_back(0x12);  // the checksum behind the program bytes is not sent
  job.image.push_back(0x34);
  std::vector<std::uint8_t> padded(job.image.begin(), job.image.begin() + 0x1234);
  // 0x1234 bytes padded with 0xFF to 0x1800 make three pages of 0x800.
  padded.resize(0x1800, 0xFF);

  const struct {
    int mode;
    long long commit;  // 0: none
  } cases[] = {{0, 0}, {1, Code(CommandCode::ImageCommit1)}, {3, Code(CommandCode::ImageCommit1)},
               {4, Code(CommandCode::ImageCommit2)}, {6, Code(CommandCode::ImageCommit2)}};
  for (const auto& c : cases) {
    FakeZodad zodad;
    zodad.answer = m_zodad.answer;
    RecordingPort port;
    link::Logger log(port, m_dir.Path("tq.log"));
    TransferContext ctx;
    ctx.mode = c.mode;
    EXPECT_EQ(RunTransfer(job, ctx, zodad, m_state, log, Quick()), TransferOutcome::Sent) << c.mode;

    // The requested value is 0x1E plus the mode, e.g. 0x21 for mode 3.
    std::vector<std::string> expected = {Describe("SetZol", {0x1E + c.mode})};
    for (std::uint32_t base = 0; base < 0x1800; base += 0x800) {
      const std::span<const std::uint8_t> page(padded.data() + base, 0x800);
      for (std::uint32_t at = 0; at < 0x800; at += 256) {
        expected.push_back(Describe("OtpSend", {at, 256}, page.subspan(at, 256)));
      }
      expected.push_back(
          Describe("ZolIap", {Code(CommandCode::ImageBlock), base, 0x800, image::CrcModbusSwapped(page)}));
    }
    if (c.commit != 0) {
      // The commit carries the padded size, the mode and the CRC of all padded bytes. Modes 1 and
      // 3 use the first commit command, modes 4 and 6 the second, and mode 0 sends none.
      expected.push_back(Describe("ZolIap", {c.commit, 0x1800, c.mode, image::CrcModbusSwapped(padded)}));
    }
    EXPECT_EQ(Describe(zodad.Calls()), expected) << "mode " << c.mode;

    std::vector<int> progress;
    // 24 pieces report piece * 100 / 24: 4 after the first, 50 after the twelfth and 100 after the
    // last, followed by one more 100.
    for (int piece = 1; piece <= 24; ++piece) progress.push_back(piece * 100 / 24);
    progress.push_back(100);
    EXPECT_EQ(port.Get(port.progress), progress);
    const auto texts = port.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_GE(ElapsedOf(texts.back(), "下载完毕! "), 0) << texts.back();
    auto enabled = port.Get(port.enabled_);
    EXPECT_TRUE(enabled[static_cast<int>(Control::IspConnect)]);
    EXPECT_TRUE(enabled[static_cast<int>(Control::IspProgram)]);
    EXPECT_EQ(port.Get(port.messages), std::vector<int>{link::msg::kJobDone});
  }
}

// A page whose checksum the programmer rejects (status 0x48) ends the job with "烧录" disabled.
TEST_F(TransferTest, PagesThreadEndsOnARejectedPageThroughTheReceiver) {
  link::Programmer programmer(m_zodad, m_log, {0ms, 1ms, 2000ms});
  programmer.SetChipModel("S5V2");
  programmer.StartUp();
  programmer.ConnectToggle();
  ASSERT_EQ(programmer.State().connected, 1);
  const PreparedJob job = Job(Thread::SendPages, 0x1234, "S5V2");
  // Only page commands are answered: the page at 0 gets 0x49 and every other page gets 0x48.
  m_zodad.answer = [](CommandCode code, std::uint32_t a1, std::uint32_t, std::uint32_t) {
    if (code != CommandCode::ImageBlock) return std::vector<link::Packet>{};
    return std::vector<link::Packet>{StatusPacket(a1 == 0 ? 0x49 : 0x48)};
  };
  const std::size_t before = m_zodad.Calls().size();
  m_port.EnableControl(Control::IspProgram, false);
  TransferContext ctx;
  ctx.mode = 2;
  EXPECT_EQ(RunTransfer(job, ctx, m_zodad, programmer.State(), programmer.Log(), Quick()), TransferOutcome::Stopped);
  const auto calls = m_zodad.Calls();
  // One SetZol and two pages of 8 pieces plus their command make 19; the third page and the commit
  // never go out.
  ASSERT_EQ(calls.size() - before, 1 + 2 * 9u) << "the mode, then two pages and no commit";
  EXPECT_EQ(calls.back().args, (std::vector<long long>{Code(CommandCode::ImageBlock), 0x800, 0x800,
                                                       image::CrcModbusSwapped(Bytes(job, 0x800, 0x800))}));
  // After a rejected page, IspProgram stays off while IspConnect is on.
  EXPECT_EQ(Buttons(), std::pair(true, false));
  EXPECT_TRUE(m_port.Get(m_port.replaced).empty());
}

TEST_F(TransferTest, FailedLibraryCallEndsTheThread) {
  constexpr char kSend[] = "发送错误!\n";
  constexpr char kUsb[] = "USB发送错误!\n";
  constexpr char kOtp[] = "OTP发送错误!\n";
  const struct {
    const char* what;
    Thread thread;
    int mode;
    const char* call;
    int nth;
    const char* text;
    std::pair<bool, bool> buttons;
  } cases[] = {
      {"image: first piece", Thread::SendImage, 0, "OtpSend", 1, kSend, {true, true}},
      {"image: last piece", Thread::SendImage, 0, "OtpSend", 33, kSend, {true, true}},
      {"image: mode request", Thread::SendImage, 1, "SetZol", 1, kOtp, {true, true}},
      {"blocks: mode request", Thread::SendBlocks, 0, "SetZol", 1, kOtp, {true, true}},
      {"blocks: header", Thread::SendBlocks, 0, "OtpSend", 1, kSend, {true, true}},
      {"blocks: start command", Thread::SendBlocks, 0, "ZolIap", 1, kUsb, {true, true}},
      {"blocks: a piece of the second block", Thread::SendBlocks, 0, "OtpSend", 34, kSend, {true, true}},
      {"blocks: first block commit", Thread::SendBlocks, 0, "ZolIap", 2, kUsb, {true, true}},
      {"blocks: trailer bytes", Thread::SendBlocks, 0, "OtpSend", 66, kSend, {true, true}},
      {"blocks: trailer commit", Thread::SendBlocks, 0, "ZolIap", 4, kUsb, {true, true}},
      {"pages: mode request", Thread::SendPages, 2, "SetZol", 1, kOtp, {true, true}},
      {"pages: first piece", Thread::SendPages, 2, "OtpSend", 1, kSend, {true, false}},
      {"pages: a piece of the last page", Thread::SendPages, 2, "OtpSend", 24, kSend, {true, false}},
      {"pages: final commit", Thread::SendPages, 2, "ZolIap", 4, kUsb, {true, false}},
  };
  for (const auto& c : cases) {
    FakeZodad inner;
    inner.answer = m_zodad.answer;
    FailingZodad zodad(inner, c.call, c.nth);
    // Lengths: 0x2082 is 33 image pieces; 0x4082 is header, two blocks of 32 pieces and a trailer;
    // 0x1234 is three pages of 8 pieces.
    const std::uint32_t length = c.thread == Thread::SendImage ? 0x2082 : c.thread == Thread::SendBlocks ? 0x4082 : 0x1234;
    EXPECT_EQ(Run(Job(c.thread, length, "R7G04"), c.mode, zodad), TransferOutcome::Failed) << c.what;
    // Guards the case table: the nth call named must actually occur in the run.
    ASSERT_NE(zodad.failedAt, 0) << c.what;
    // The failed call being the last counted call shows that nothing followed it.
    EXPECT_EQ(zodad.calls, zodad.failedAt) << c.what << ": nothing is sent after a failure";
    EXPECT_EQ(LastReplaced(), c.text) << c.what;
    EXPECT_EQ(Buttons(), c.buttons) << c.what;
  }
  EXPECT_TRUE(m_port.Get(m_port.messages).empty()) << "no result face, no completion";
}

// A wait that gets no answer, or whose link goes down, ends the thread with one log line.
TEST_F(TransferTest, WaitWithoutAnswerEndsTheThread) {
  constexpr char kSilent[] = "烧录器无应答，已等待50 ms，烧录中止!\n";
  constexpr char kDown[] = "烧录器连接已断开，烧录中止!\n";
  const struct {
    const char* what;
    Thread thread;
    CommandCode code;
    std::uint32_t address;
    bool linkDrops;
    const char* text;
    std::pair<bool, bool> buttons;
  } cases[] = {
      {"blocks: start", Thread::SendBlocks, CommandCode::OfflineStart, 0, false, kSilent, {true, true}},
      {"blocks: second block", Thread::SendBlocks, CommandCode::OfflineBlock, 0x2000, false, kSilent, {true, true}},
      {"blocks: trailer", Thread::SendBlocks, CommandCode::OfflineTrailer, 0x4000, false, kSilent, {true, true}},
      {"pages: second page", Thread::SendPages, CommandCode::ImageBlock, 0x800, false, kSilent, {true, false}},
      {"blocks: link down at start", Thread::SendBlocks, CommandCode::OfflineStart, 0, true, kDown, {true, true}},
      {"pages: link down at a page", Thread::SendPages, CommandCode::ImageBlock, 0, true, kDown, {true, false}},
  };
  for (const auto& c : cases) {
    FakeZodad zodad;
    zodad.answer = m_zodad.answer;
    // Reset for each case, since the link-down cases clear it.
    m_state.connected = 1;
    m_replies = [&](CommandCode code, std::uint32_t a1) {
      if (code != c.code || a1 != c.address) return Good(code, a1);
      // Clearing connected while sending the command makes the wait see the link as down instead
      // of merely silent.
      if (c.linkDrops) m_state.connected = 0;
      return std::vector<std::uint8_t>{};
    };
    const std::uint32_t length = c.thread == Thread::SendBlocks ? 0x4082 : 0x1234;
    EXPECT_EQ(Run(Job(c.thread, length, "R7G04"), 1, zodad, Quick(50ms)), TransferOutcome::TimedOut) << c.what;
    const auto calls = zodad.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().args.front(), Code(c.code)) << c.what << ": nothing after the silent command";
    EXPECT_EQ(LastLine(), c.text) << c.what;
    EXPECT_EQ(Buttons(), c.buttons) << c.what;
  }
}

// A page command that does not go out is not checked; its wait, never answered, ends the thread.
TEST_F(TransferTest, PagesThreadUndeliveredPageCommandEndsByItsWait) {
  // The second ZolIap is the second page's command. It returns 1 and gets no answer, yet the run
  // ends by timing out rather than failing, unlike a failed final commit.
  FailingZodad zodad(m_zodad, "ZolIap", 2);
  EXPECT_EQ(Run(Job(Thread::SendPages, 0x1234, "S5V2"), 2, zodad, Quick(50ms)), TransferOutcome::TimedOut);
  EXPECT_EQ(zodad.calls, zodad.failedAt);
  EXPECT_EQ(LastLine(), "烧录器无应答，已等待50 ms，烧录中止!\n");
  EXPECT_TRUE(m_port.Get(m_port.replaced).empty());
  EXPECT_EQ(Buttons(), std::pair(true, false));
}

TEST_F(TransferTest, JobShorterThanItsLengthIsNotSent) {
  PreparedJob shortImage = Job(Thread::SendImage, 0x2082);
  // The image holds fewer bytes than the stated length.
  shortImage.image.resize(0x2000);
  // 0x40 bytes cannot hold the 0x42 bytes of header and checksum.
  PreparedJob noTrailer = Job(Thread::SendBlocks, 0x40);  // shorter than header and checksum
  for (const PreparedJob* job : {&shortImage, &noTrailer}) {
    FakeZodad zodad;
    EXPECT_EQ(Run(*job, 0, zodad), TransferOutcome::Failed);
    EXPECT_TRUE(zodad.Calls().empty());
    EXPECT_EQ(LastReplaced(), "烧录数据不完整，烧录中止!\n");
    EXPECT_EQ(Buttons(), std::pair(true, true));
  }
}

TEST_F(TransferTest, EmptyPageJobOnlySelectsTheMode) {
  // A zero-length page job sends only the mode request and reports just the final 100.
  EXPECT_EQ(Run(Job(Thread::SendPages, 0, "S5V2"), 0), TransferOutcome::Sent);
  EXPECT_EQ(m_zodad.CallNames(), std::vector<std::string>{"SetZol"});
  EXPECT_EQ(m_port.Get(m_port.progress), std::vector<int>{100});
}

TEST_F(TransferTest, EepromAndUserData) {
  const std::vector<std::uint8_t> eeprom128 = Job(Thread::SendImage, 128).image;
  const std::vector<std::uint8_t> full = Job(Thread::SendImage, 256).image;
  // 257 bytes is one past the 256 that either sender accepts; this is refused before any call.
  const std::vector<std::uint8_t> oversize(257, 0x5A);
  const long long eeprom = Code(CommandCode::EepromWrite);
  const long long user = Code(CommandCode::UserDataWrite);
  const struct {
    const char* what;
    bool userData;
    const std::vector<std::uint8_t>& data;
    const char* failing;  // "" none
    std::vector<std::string> calls;
    const char* replaced;  // nullptr: the log is left alone
    TransferOutcome outcome;
  } cases[] = {
      {"eeprom", false, eeprom128, "",
       {Describe("ZolIap", {eeprom, 0, 128, 0}), Describe("OtpSend", {0, 128}, eeprom128)},
       "EEprom数据发送完毕!\n", TransferOutcome::Sent},
      {"eeprom of 256", false, full, "",
       {Describe("ZolIap", {eeprom, 0, 256, 0}), Describe("OtpSend", {0, 256}, full)},
       "EEprom数据发送完毕!\n", TransferOutcome::Sent},
      {"eeprom command fails", false, eeprom128, "ZolIap", {}, "USB发送错误!\n", TransferOutcome::Failed},
      {"eeprom data fails", false, eeprom128, "OtpSend", {Describe("ZolIap", {eeprom, 0, 128, 0})}, "发送错误!\n",
       TransferOutcome::Failed},
      {"eeprom too large", false, oversize, "", {}, "EEPROM文件超过256字节，不能下载!\n", TransferOutcome::Failed},
      {"user data", true, eeprom128, "",
       {Describe("ZolIap", {user, 0x1F00, 128, 0}), Describe("OtpSend", {0, 128}, eeprom128)}, nullptr,
       TransferOutcome::Sent},
      {"user data command fails", true, full, "ZolIap", {}, "USB发送错误!\n", TransferOutcome::Failed},
      {"user data fails", true, full, "OtpSend", {Describe("ZolIap", {user, 0x1F00, 256, 0})}, "发送错误!\n",
       TransferOutcome::Failed},
      {"user data too large", true, oversize, "", {}, "出厂信息文件超过256字节，不能下载!\n", TransferOutcome::Failed},
  };
  for (const auto& c : cases) {
    FakeZodad inner;
    RecordingPort port;
    link::Logger log(port, m_dir.Path("tq.log"));
    link::LinkState state;
    state.Arm(0x0B);
    // An empty failing name never matches, so those cases run without failures. A failing call is
    // not forwarded, so it is missing from inner.Calls().
    FailingZodad zodad(inner, c.failing, 1);
    const TransferOutcome outcome =
        c.userData ? SendUserData(c.data, 0x1F00, zodad, state, log) : SendEeprom(c.data, zodad, state, log);
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_EQ(Describe(inner.Calls()), c.calls) << c.what;
    const auto replaced = port.Get(port.replaced);
    // User data that is sent leaves the log untouched, whereas the EEPROM path replaces a line.
    EXPECT_EQ(replaced, c.replaced ? std::vector<std::string>{c.replaced} : std::vector<std::string>{}) << c.what;
    if (!c.calls.empty()) {
      EXPECT_EQ(state.Reply(), 1) << c.what << ": armed for the programmer's answer";
    }
    // Neither touches the job's buttons or the bar.
    EXPECT_TRUE(port.Get(port.enabled_).empty()) << c.what;
    EXPECT_TRUE(port.Get(port.progress).empty()) << c.what;
  }
}

// The pauses are what the real programmer needs: 33 pieces take at least 330 ms.
TEST_F(TransferTest, DefaultPacingPausesAfterEveryPiece) {
  // Uses the default pacing; 33 pieces taking at least 330 ms means at least 10 ms of pause per
  // piece on average.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(Job(Thread::SendImage, 0x2082), 0, m_zodad, TransferPacing{}), TransferOutcome::Sent);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 330ms);
}

}  // namespace
}  // namespace torvex::jobs
