// The programming request: the charger options it saves, the data that ride along, one job at a
// time, and the offline pages' targets.
#include "jobs/program_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link_fakes.h"
#include "test_support.h"

namespace torvex::jobs {
namespace {

using namespace std::chrono_literals;
using link::CommandCode;
using test::FakeZodad;
using test::RecordedCall;
using test::Sample;

constexpr char kBusy[] = "上一个烧录任务尚未结束!\n";

TEST(ConfigListTest, TheWorkedExampleSetsEachControl) {
  const ChargerOptions o = ParseConfigList("1,2,0,3,0,0,1,0,1,1,2,0,3,0");
  EXPECT_EQ(o.icName, 2);       // combo 1128: position 1 overrides position 0
  EXPECT_EQ(o.icNameCheck, 2);  // combo 1129
  EXPECT_FALSE(o.printSwitch);  // 1065
  EXPECT_EQ(o.ocp, 3);          // 1117
  EXPECT_TRUE(o.cPortNmos);     // 1120
  EXPECT_TRUE(o.dApple);        // 1122
  EXPECT_TRUE(o.acApple);       // 1123
  EXPECT_EQ(o.qcClass, 2);      // 1127
  EXPECT_EQ(o.cableCompensation, 3);  // 1126
  EXPECT_EQ(ConfigListText(o), "2,2,0,3,0,0,1,0,1,1,2,0,3,0");

  // The number after the last comma is not read: without the trailing ",0" position 12 is the
  // last number, and 1126 keeps its start-up index.
  EXPECT_EQ(ParseConfigList("1,2,0,3,0,0,1,0,1,1,2,0,3").cableCompensation, 1);
}

// A connected programmer (the scripted fake) and a runner, with the settings it writes.
class JobRunnerTest : public ::testing::Test {
 protected:
  JobRunnerTest() : m_log(m_port, m_dir.Path("tq.log")) {
    m_programmer.StartUp();
    m_programmer.ConnectToggle();
  }

  chips::ChipFlags Flags(std::string_view model) {
    chips::ChipFlags flags;
    flags.Select(*chips::FindByModel(model));
    m_programmer.SetChipModel(std::string(model));
    return flags;
  }
  static JobInputs Inputs(char family) {
    JobInputs in;
    in.firmwarePath = Sample(family);
    return in;
  }
  // The calls of the job started after `from` calls, once its thread has ended.
  std::vector<RecordedCall> CallsSince(std::size_t from) {
    m_runner.Join();
    const std::vector<RecordedCall> all = m_zodad.Calls();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  test::TempDir m_dir;
  FakeZodad m_zodad;
  test::RecordingPort m_port;
  link::Logger m_log;
  link::Programmer m_programmer{m_zodad, m_log, link::Pacing{0ms, 1ms, 10s}};
  std::vector<std::pair<std::string, std::string>> m_writes;
  JobRunner m_runner{m_programmer, TransferPacing::Unpaced(),
                     [this](std::string_view key, std::string_view value) { m_writes.emplace_back(key, value); }};
};

TEST_F(JobRunnerTest, ConfigListIsSavedFirstEvenWhenTheJobIsRefused) {
  const struct {
    const char* name;
    const char* model;
    char family;
    const char* voltage;
    bool missingFile;
  } cases[] = {
      {"voltage out of range", "K2B4", 'g', "3.001", false},
      {"firmware file missing", "Q4T23", 'b', "4.500", true},
      {"charger chip, voltage out of range", "R7G04", 'c', "5.503", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_writes.clear();
    JobInputs in = Inputs(c.family);
    in.voltage = c.voltage;
    if (c.missingFile) in.firmwarePath = m_dir.Path("missing.hex");
    in.charger = ParseConfigList("1,2,0,3,0,0,1,0,1,1,2,0,3,0");
    const std::size_t before = m_zodad.Calls().size();
    EXPECT_FALSE(m_runner.ProgramJob(Flags(c.model), in).ok);
    ASSERT_FALSE(m_writes.empty());
    EXPECT_EQ(m_writes.front(), (std::pair<std::string, std::string>{"ConfigList", "2,2,0,3,0,0,1,0,1,1,2,0,3,0"}));
    EXPECT_FALSE(m_runner.Running());
    EXPECT_TRUE(CallsSince(before).empty()) << "nothing is sent";
  }
}

// The EEPROM data go with the N3W14 models and the Q4 models of the EEPROM list; the factory
// information with those Q4 models only. Both go out whole before the image's first piece.
TEST_F(JobRunnerTest, RidingAlongDataOnlyForTheChipsThatTakeThemAndBeforeTheImage) {
  const std::vector<std::uint8_t> eeprom = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
                                            0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF};
  const std::vector<std::uint8_t> userData = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
  JobInputs in;
  in.eepromJob = true;
  in.eepromPath = m_dir.Write("eeprom.bin", eeprom);
  in.userDataJob = true;
  in.userDataPath = m_dir.Write("factory.bin", userData);
  in.userDataStart = "1F00";

  // Every chip sent by SendImageThread (the block and page transfers wait for answers this fake
  // does not give; none of their chips takes either file).
  const struct {
    const char* model;
    char family;
    bool eeprom, userData;
  } cases[] = {
      {"N3W14", 'd', true, false},    {"N3W14E", 'd', true, false},   {"N3W14V2", 'd', true, false},
      {"N3W14V20", 'd', true, false}, {"Q4T23", 'b', true, true},     {"Q4T23A", 'b', true, true},
      {"Q4T23B", 'b', true, true},    {"Q4T23C", 'b', true, true},    {"Q4TZ91", 'b', true, true},
      {"Q4T69", 'b', true, true},     {"Q4T69B", 'b', true, true},    {"Q4T82", 'b', true, true},
      {"Q4T82C", 'b', true, true},    {"F2N47", 'b', true, true},     {"Q4T007", 'b', false, false},
      {"Q4TZ9X", 'b', false, false},  {"K2A1", 'f', false, false},    {"K2B4", 'g', false, false},
      {"K2C7", 'h', false, false},    {"K2D3", 'd', false, false},    {"K2E8", 'd', false, false},
      {"F2N31", 'd', false, false},   {"K2F5", 'd', false, false},    {"L5Q80", 'd', false, false},
      {"N3W27", 'd', false, false},   {"P8J03", 'd', false, false},   {"P8J06", 'd', false, false},
      {"M6A2", 'a', false, false},    {"M6B5", 'a', false, false},    {"M6C1", 'a', false, false},
      {"M6D9", 'a', false, false},    {"Q4T11", 'a', false, false},   {"Q4T58", 'a', false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    in.firmwarePath = Sample(c.family);
    const std::size_t before = m_zodad.Calls().size();
    ASSERT_TRUE(m_runner.ProgramJob(Flags(c.model), in).ok);
    const std::vector<RecordedCall> calls = CallsSince(before);

    std::vector<std::vector<long long>> expected;
    if (c.eeprom) {
      expected.push_back({static_cast<long long>(CommandCode::EepromWrite), 0, 16, 0});
      expected.push_back({0, 16});
    }
    if (c.userData) {
      expected.push_back({static_cast<long long>(CommandCode::UserDataWrite), 0x1F00, 8, 0});
      expected.push_back({0, 8});
    }
    expected.push_back({0, 256});  // the image's first piece
    ASSERT_GE(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(calls[i].args, expected[i]) << "call " << i;
    if (c.eeprom) { EXPECT_EQ(calls[1].data, eeprom); }
    if (c.userData) { EXPECT_EQ(calls[c.eeprom ? 3 : 1].data, userData); }
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const RecordedCall& call) { return call.name == "ZolIap"; }),
              (c.eeprom ? 1 : 0) + (c.userData ? 1 : 0));
  }
}

TEST_F(JobRunnerTest, ASecondJobIsRefusedWhileOneRuns) {
  // The block transfer waits for the programmer's start answer, which this fake never gives.
  ASSERT_TRUE(m_runner.ProgramJob(Flags("R7G04"), Inputs('c')).ok);
  ASSERT_TRUE(m_runner.Running());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto headerSent = [&] {
    const auto calls = m_zodad.Calls();
    return std::any_of(calls.begin(), calls.end(), [](const RecordedCall& call) { return call.name == "OtpSend"; });
  };
  while (!headerSent() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(headerSent());
  const std::size_t before = m_zodad.Calls().size();

  const PreparedJob second = m_runner.ProgramJob(Flags("K2B4"), Inputs('g'));
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.log, std::vector<std::string>{kBusy});
  EXPECT_EQ(m_port.Texts().back(), kBusy);
  EXPECT_EQ(m_zodad.Calls().size(), before) << "the second job sent nothing";
  EXPECT_TRUE(m_runner.Running());

  // The link going down ends the first; then a job starts again (this fake takes its pieces
  // with the link down, so it runs to its end).
  m_programmer.ConnectToggle();
  m_runner.Join();
  EXPECT_EQ(m_runner.LastOutcome(), TransferOutcome::TimedOut);
  EXPECT_TRUE(m_runner.ProgramJob(Flags("K2B4"), Inputs('g')).ok);
  m_runner.Join();
  EXPECT_EQ(m_runner.LastOutcome(), TransferOutcome::Sent);
}

// The offline pages' target becomes the transfer's mode for the S5V2 models only; every other
// chip stores its image for the stand-alone key (mode 1).
TEST_F(JobRunnerTest, OfflineJobTurnsTheTargetIntoTheMode) {
  // The page transfer waits for each page's checksum verdict.
  m_zodad.answer = [](CommandCode code, std::uint32_t, std::uint32_t, std::uint32_t) -> std::vector<link::Packet> {
    if (code == CommandCode::ImageBlock) return {test::StatusPacket(0x49)};
    return {};
  };
  const struct {
    const char* model;
    char family;
    int target;  // -1: the programming page's request, not an offline one
    std::uint32_t modeRequest;
  } cases[] = {
      {"K2B4", 'g', -1, link::mode::kRunOnline},     {"K2B4", 'g', 0, link::mode::kStoreOffline},
      {"K2B4", 'g', 5, link::mode::kStoreOffline},   {"Q4T23", 'b', 3, link::mode::kStoreOffline},
      {"S5V2", 'e', 0, link::mode::kJobSelectBase},  {"S5V2", 'e', 4, link::mode::kJobSelectBase + 4},
      {"S5V2_IN", 'e', 1, link::mode::kJobSelectBase + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " target " + std::to_string(c.target));
    const std::size_t before = m_zodad.Calls().size();
    const PreparedJob job = c.target < 0 ? m_runner.ProgramJob(Flags(c.model), Inputs(c.family))
                                         : m_runner.OfflineJob(Flags(c.model), Inputs(c.family), c.target);
    ASSERT_TRUE(job.ok);
    std::vector<std::vector<long long>> modes;
    for (const RecordedCall& call : CallsSince(before)) {
      if (call.name == "SetZol") modes.push_back(call.args);
    }
    EXPECT_EQ(modes, std::vector<std::vector<long long>>{{static_cast<long long>(c.modeRequest)}});
    EXPECT_EQ(m_runner.LastOutcome(), TransferOutcome::Sent);
  }
}

}  // namespace
}  // namespace torvex::jobs
