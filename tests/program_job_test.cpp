// The programming request with the EEPROM data and factory information that ride along: they
// go first, and when they cannot be sent the job fails rather than programming the chip
// without them; a refused job says that they were not sent.
#include "jobs/program_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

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

constexpr char kEepromDone[] = "EEprom数据发送完毕!\n";

// "Name" or "ZolIap(code)" for each call after the first `from`, OtpSend with its length.
std::vector<std::string> CallsFrom(const std::vector<RecordedCall>& calls, std::size_t from) {
  // Turns recorded calls into labels. ZolIap shows its first argument, the command code, and
  // OtpSend shows its second, the length. For example, a ZolIap whose first argument is the
  // EepromWrite code becomes the same string as `ee` built in the first test.
  std::vector<std::string> out;
  for (std::size_t i = from; i < calls.size(); ++i) {
    const RecordedCall& c = calls[i];
    if (c.name == "ZolIap") out.push_back("ZolIap(" + std::to_string(c.args[0]) + ")");
    else if (c.name == "OtpSend") out.push_back("OtpSend(" + std::to_string(c.args[1]) + ")");
    else out.push_back(c.name);
  }
  return out;
}

bool Has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

class ProgramJobTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so m_dir and m_port exist before m_log uses
  // them, and m_zodad and m_log exist before m_programmer takes them; reordering the fields would
  // hand uninitialised objects to these constructors.
  ProgramJobTest() : m_log(m_port, m_dir.Path("tq.log")), m_programmer(m_zodad, m_log, {0ms, 1ms, 2000ms}) {
    // The fixture's programmer is started and connected once, and the second and third tests run
    // their jobs on this shared link.
    m_programmer.StartUp();
    m_programmer.ConnectToggle();
    m_flags.Select(*chips::FindByModel("Q4T23"));  // carries both EEPROM data and factory information
    m_in.firmwarePath = m_dir.Write(
        "fw.hex", test::HexBuilder().Data(0, {1, 2, 3, 4}).ConfigWords({0x12, 0x34, 0x56, 0x0F, 0x7FFF}).End());
    m_in.voltage = "4.5";
  }

  // Writes `bytes` copies of 0x5A. With 0 bytes it writes an empty file, so a path exists even
  // when the matching job flag is off.
  std::string Data(const std::string& name, std::size_t bytes) {
    return m_dir.Write(name, std::vector<std::uint8_t>(bytes, 0x5A));
  }

  test::TempDir m_dir;
  FakeZodad m_zodad;
  RecordingPort m_port;
  link::Logger m_log;
  link::Programmer m_programmer;
  chips::ChipFlags m_flags;
  JobInputs m_in;
};

TEST_F(ProgramJobTest, RidingAlongDataGoFirstOrTheChipIsNotProgrammed) {
  // The expected labels are built the same way CallsFrom builds them, so the two lists compare as
  // plain strings.
  const long long eeprom = static_cast<long long>(CommandCode::EepromWrite);
  const long long user = static_cast<long long>(CommandCode::UserDataWrite);
  const std::string ee = "ZolIap(" + std::to_string(eeprom) + ")";
  const std::string ud = "ZolIap(" + std::to_string(user) + ")";
  const struct {
    const char* name;
    std::size_t eepromBytes;  // 0: no EEPROM job
    std::size_t userBytes;    // 0: no user-data job
    long long failingCommand; // -1: none
    bool sendFails;
    bool started;
    TransferOutcome outcome;
    std::vector<std::string> firstCalls;
    std::vector<std::string> lines;  // must be among the log lines
  } cases[] = {
      {"both sent, then the image", 128, 16, -1, false, true, TransferOutcome::Sent,
       {ee, "OtpSend(128)", ud, "OtpSend(16)", "OtpSend(256)"}, {}},
      {"EEPROM command fails", 128, 16, eeprom, false, true, TransferOutcome::Failed, {ee},
       {"EEPROM数据发送失败，芯片未烧录!\n"}},
      {"factory information command fails", 128, 16, user, false, true, TransferOutcome::Failed,
       {ee, "OtpSend(128)", ud}, {"出厂信息发送失败，芯片未烧录!\n"}},
      {"factory information data fail", 0, 16, -1, true, true, TransferOutcome::Failed, {ud, "OtpSend(16)"},
       {"出厂信息发送失败，芯片未烧录!\n"}},
      {"EEPROM file over 256 bytes", 257, 16, -1, false, false, TransferOutcome::Sent, {},
       {"EEPROM文件超过256字节，不能下载!\n", "烧录已取消!"}},
      {"factory information over 256 bytes", 128, 300, -1, false, false, TransferOutcome::Sent, {},
       {"出厂信息文件超过256字节，不能下载!\n", "烧录已取消!"}},
      {"256 bytes fit", 256, 256, -1, false, true, TransferOutcome::Sent,
       {ee, "OtpSend(256)", ud, "OtpSend(256)", "OtpSend(256)"}, {}},
  };
  // Each case gets its own port, logger, fake and programmer, so recorded calls and texts never
  // carry over from an earlier case. Only the log file path is shared.
  for (const auto& c : cases) {
    RecordingPort port;
    link::Logger log(port, m_dir.Path("tq.log"));
    FakeZodad zodad;
    // A nonzero result marks that one command as failed; every other command reports 0.
    zodad.iapResult = [&c](CommandCode code) { return static_cast<long long>(code) == c.failingCommand ? 1 : 0; };
    link::Programmer programmer(zodad, log, {0ms, 1ms, 2000ms});
    programmer.StartUp();
    programmer.ConnectToggle();
    JobRunner runner(programmer, TransferPacing::Unpaced(), {});
    JobInputs in = m_in;
    in.eepromJob = c.eepromBytes != 0;
    // Both data files are written in every case, even when their job flag is off.
    in.eepromPath = Data("ee.bin", c.eepromBytes);
    in.userDataJob = c.userBytes != 0;
    in.userDataPath = Data("user.bin", c.userBytes);
    // The failing OtpSend case has no EEPROM job, so the first data send, the factory-information
    // one, is the one that fails.
    zodad.sendResult = c.sendFails ? 1 : 0;
    // Calls made by StartUp and ConnectToggle are counted here and left out of the comparison.
    const std::size_t before = zodad.Calls().size();

    const PreparedJob job = runner.ProgramJob(m_flags, in);
    // Waits for the job's background work, so the recorded calls and LastOutcome are complete
    // before they are checked.
    runner.Join();
    EXPECT_EQ(job.ok, c.started) << c.name;
    const std::vector<std::string> calls = CallsFrom(zodad.Calls(), before);
    // The ASSERT keeps the prefix slice below in range.
    ASSERT_GE(calls.size(), c.firstCalls.size()) << c.name;
    // Only the leading calls are pinned. For example, "both sent" requires EEPROM command, 128
    // bytes, factory command, 16 bytes, then 256 bytes of image; anything after that is free.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<long>(c.firstCalls.size())),
              c.firstCalls)
        << c.name;
    const std::vector<std::string> texts = port.Texts();
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(texts, line)) << c.name << ": " << line;
    // A refused job never starts, so it has no outcome to check and must have made no calls.
    if (!c.started) {
      EXPECT_TRUE(calls.empty()) << c.name << ": nothing is sent for a refused job";
      continue;
    }
    EXPECT_EQ(runner.LastOutcome(), c.outcome) << c.name;
    // SetZol appears exactly when the outcome is Sent, tying the image step to the riding-along
    // data having gone out.
    EXPECT_EQ(Has(calls, "SetZol"), c.outcome == TransferOutcome::Sent) << c.name;
    if (c.outcome == TransferOutcome::Sent) continue;
    // A failed riding-along send leaves the image unsent and the buttons usable again.
    EXPECT_TRUE(port.Get(port.enabled_)[static_cast<int>(Control::IspConnect)]) << c.name;
    EXPECT_TRUE(port.Get(port.enabled_)[static_cast<int>(Control::IspProgram)]) << c.name;
  }
}

// A job refused for its own reasons sends none of the data, and says so in one line.
TEST_F(ProgramJobTest, ARefusedJobSaysTheDataWereNotSent) {
  const struct {
    const char* name;
    bool eeprom;
    bool userData;
    bool unreadableFirmware;
    const char* line;
  } cases[] = {
      {"voltage warning, EEPROM data", true, false, false, "烧录已取消，EEPROM数据未发送!"},
      {"voltage warning, factory information", false, true, false, "烧录已取消，出厂信息未发送!"},
      {"unreadable firmware, both", true, true, true, "烧录已取消，EEPROM数据和出厂信息未发送!"},
  };
  for (const auto& c : cases) {
    // Every case reuses the fixture's connected programmer, so calls pile up on m_zodad and
    // `before` marks where this case's calls begin.
    JobRunner runner(m_programmer, TransferPacing::Unpaced(), {});
    JobInputs in = m_in;
    // "2.0" raises the voltage warning that refuses the first two cases. The unreadable-firmware
    // case keeps "4.5", so only the missing file refuses it.
    in.voltage = c.unreadableFirmware ? "4.5" : "2.0";
    if (c.unreadableFirmware) in.firmwarePath = m_dir.Path("missing.hex");
    in.eepromJob = c.eeprom;
    in.eepromPath = Data("ee.bin", 64);
    in.userDataJob = c.userData;
    in.userDataPath = Data("user.bin", 64);
    const std::size_t before = m_zodad.Calls().size();
    EXPECT_FALSE(runner.ProgramJob(m_flags, in).ok) << c.name;
    EXPECT_TRUE(CallsFrom(m_zodad.Calls(), before).empty()) << c.name;
    // The refusal's final line names exactly which of the requested data went unsent.
    EXPECT_EQ(m_port.Texts().back(), c.line) << c.name;
  }
}

// Data the user asked to ride along are never dropped: a file that cannot be read when the chip
// starts, an empty choice or an address past the factory-information space refuses the job
// before anything is sent (a chip programmed without them would pass as good).
TEST_F(ProgramJobTest, DataThatCannotRideAlongRefuseTheJob) {
  const struct {
    const char* name;
    bool eeprom;
    std::string eepromPath;
    std::string userDataPath;
    std::string address;
    const char* reason;
  } cases[] = {
      {"EEPROM file gone", true, m_dir.Path("missing.bin"), {}, "1F00", "EEPROM文件无法读取，芯片未烧录!\n"},
      {"EEPROM file not chosen", true, "", {}, "1F00", "EEPROM文件为空!"},
      {"EEPROM path a directory", true, m_dir.Path(""), {}, "1F00", "EEPROM文件无法读取，芯片未烧录!\n"},
      {"factory information gone", false, {}, m_dir.Path("missing.bin"), "1F00",
       "出厂信息文件无法读取，芯片未烧录!\n"},
      {"address past FFFF", false, {}, Data("user.bin", 16), "10000", "出厂信息起始地址10000超出范围(0000~FFFF)，芯片未烧录!\n"},
      {"address not hex", false, {}, Data("user.bin", 16), "1G00", "出厂信息起始地址1G00超出范围(0000~FFFF)，芯片未烧录!\n"},
  };
  for (const auto& c : cases) {
    JobRunner runner(m_programmer, TransferPacing::Unpaced(), {});
    JobInputs in = m_in;
    in.eepromJob = c.eeprom;
    in.eepromPath = c.eepromPath;
    // The user-data flag is the opposite of the EEPROM flag, so each case requests exactly one
    // kind of riding-along data.
    in.userDataJob = !c.eeprom;
    in.userDataPath = c.userDataPath;
    // The cases that refuse on a file keep "1F00", so only the file problem refuses them. "10000"
    // is one past FFFF, and "1G00" is not hex.
    in.userDataStart = c.address;
    const std::size_t before = m_zodad.Calls().size();
    const PreparedJob job = runner.ProgramJob(m_flags, in);
    EXPECT_FALSE(job.ok) << c.name;
    // The ASSERT guards the back() call below against an empty log.
    ASSERT_FALSE(job.log.empty()) << c.name;
    EXPECT_EQ(job.log.back(), c.reason) << c.name;
    EXPECT_TRUE(CallsFrom(m_zodad.Calls(), before).empty()) << c.name << ": nothing is sent";
    EXPECT_TRUE(Has(m_port.Texts(), c.reason)) << c.name;
    // The reason appears on the port, followed by the cancellation line as the very last text.
    EXPECT_EQ(m_port.Texts().back(), "烧录已取消!") << c.name;
  }
}

}  // namespace
}  // namespace torvex::jobs
