// The link against the simulated programmer: what crosses the wire, and what the scenarios
// make the programmer say.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <variant>

#include "chips/catalog.h"
#include "image/crc.h"
#include "jobs/program_job.h"
#include "link/events.h"
#include "link/programmer.h"
#include "link/tracing_zodad.h"
#include "link/zodad_impl.h"
#include "link_fakes.h"
#include "sim/device.h"
#include "sim/inprocess.h"
#include "test_support.h"

namespace torvex::link {
namespace {

using namespace std::chrono_literals;
using test::RecordingPort;

// A bound far above what any wait here needs, even on a loaded machine; a hang still fails
// by the test's time-out.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 30000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return pred();
}

// Log lines with their elapsed times blanked, so two decodes of the same packets compare.
std::vector<std::string> Normalized(std::vector<std::string> lines) {
  static const std::regex kMs("[0-9]+ms");
  for (std::string& l : lines) l = std::regex_replace(l, kMs, "Nms");
  return lines;
}

// How long the firmware update waits for each answer: long enough for any loaded machine where
// an answer comes, short where a row expects none.
constexpr auto kAnswerComes = 10000ms;
constexpr auto kNoAnswer = 300ms;

// One programmer link, with every call traced: to an in-process simulator, or to another
// library such as the scripted fake.
class TracedLink {
 public:
  explicit TracedLink(const test::TempDir& dir, const std::string& scenario = {},
                      std::chrono::milliseconds blockTimeout = kAnswerComes)
      : m_log(m_port, dir.Path("tq.log")) {
    sim::DeviceOptions options;
    if (!scenario.empty()) options.scenarioFile = dir.Write("scenario.json", scenario);
    std::string error;
    std::shared_ptr<sim::Device> device = sim::MakeDevice(options, error);
    EXPECT_TRUE(device) << error;
    Start(MakeZodad(sim::MakeInProcessLister(device)), blockTimeout);
  }
  TracedLink(const test::TempDir& dir, std::unique_ptr<Zodad> library) : m_log(m_port, dir.Path("tq.log")) {
    Start(std::move(library), kAnswerComes);
  }
  ~TracedLink() {
    m_programmer.reset();
    m_tracing.reset();
    std::fclose(m_traceFile);
  }

  Programmer& P() { return *m_programmer; }
  RecordingPort& Port() { return m_port; }

  std::vector<std::string> Trace() {
    std::fflush(m_traceFile);
    std::rewind(m_traceFile);
    std::vector<std::string> lines;
    char buf[8192];
    while (std::fgets(buf, sizeof buf, m_traceFile) != nullptr) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    std::fseek(m_traceFile, 0, SEEK_END);
    return lines;
  }

  // The bytes of every staging write, in order.
  std::vector<std::uint8_t> SentBytes() {
    static const std::string kData = "\"data\": \"";
    std::vector<std::uint8_t> bytes;
    for (const std::string& line : Trace()) {
      if (line.find("ZODAD_OTP_SEND") == std::string::npos) continue;
      const std::size_t from = line.find(kData) + kData.size();
      for (std::size_t i = from; line[i] != '"'; i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
      }
    }
    return bytes;
  }

  // The job runs until it ends, handing a vanished device to the removal handler as the
  // desktop's device notification would.
  void FinishJob() {
    const std::string path = m_library->GetDevicePathNameNew();
    Eventually([&] {
      if (m_library->IsConnected() == 0 && m_programmer->State().connected != 0) m_programmer->OnDeviceRemoval(path);
      return !m_programmer->JobRunning();
    }, 10000ms);
    m_programmer->JoinJob();
  }

 private:
  void Start(std::unique_ptr<Zodad> library, std::chrono::milliseconds blockTimeout) {
    m_library = std::move(library);
    m_traceFile = std::tmpfile();
    m_tracing = std::make_unique<TracingZodad>(*m_library, m_traceFile);
    m_programmer = std::make_unique<Programmer>(*m_tracing, m_log, Pacing{0ms, 1ms, blockTimeout});
  }

  RecordingPort m_port;
  Logger m_log;
  std::unique_ptr<Zodad> m_library;
  std::FILE* m_traceFile;
  std::unique_ptr<TracingZodad> m_tracing;
  std::unique_ptr<Programmer> m_programmer;
};

// The firmware update against a programmer that accepts every block: the scripted library and
// the simulator.
enum class Library { Fake, Simulator };

class FirmwareUpdate : public ::testing::TestWithParam<Library> {};

std::unique_ptr<Zodad> AcceptingFake() {
  auto fake = std::make_unique<test::FakeZodad>();
  fake->answer = [](CommandCode code, std::uint32_t, std::uint32_t, std::uint32_t) -> std::vector<Packet> {
    if (code == CommandCode::FwBlock || code == CommandCode::FwFinish) return {test::StatusPacket(0x0D)};
    return {};
  };
  return fake;
}

TEST_P(FirmwareUpdate, SendsPaddedBlocksWithTheirChecksAndFinishesWithTheFileLength) {
  test::TempDir dir;
  std::vector<std::uint8_t> file(5000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  const auto link =
      GetParam() == Library::Fake ? std::make_unique<TracedLink>(dir, AcceptingFake()) : std::make_unique<TracedLink>(dir);
  link->P().ConnectToggle();
  link->P().FwMode();
  ASSERT_TRUE(link->P().FwUpdate(dir.Write("fw.bin", file)));
  link->FinishJob();
  EXPECT_EQ(link->P().LastJobOutcome(), JobOutcome::Ok);

  std::vector<std::uint8_t> padded(0x1800, 0xFF);
  std::copy(file.begin(), file.end(), padded.begin());
  EXPECT_EQ(link->SentBytes(), padded);
  std::vector<std::string> commands;
  for (const std::string& line : link->Trace()) {
    if (line.find("\"ZODAD_ZOL_IAP\", \"args\": [5,") != std::string::npos ||
        line.find("\"ZODAD_ZOL_IAP\", \"args\": [6,") != std::string::npos) {
      commands.push_back(line);
    }
  }
  auto iap = [](int code, std::size_t a1, std::size_t a2, unsigned crc) {
    return "{\"call\": \"ZODAD_ZOL_IAP\", \"args\": [" + std::to_string(code) + ", " + std::to_string(a1) + ", " +
           std::to_string(a2) + ", " + std::to_string(crc) + "], \"result\": 0}";
  };
  const std::vector<std::string> expected = {
      iap(5, 0, 0x800, image::CrcModbusSwapped({padded.data(), 0x800})),
      iap(5, 0x800, 0x800, image::CrcModbusSwapped({padded.data() + 0x800, 0x800})),
      iap(5, 0x1000, 0x800, image::CrcModbusSwapped({padded.data() + 0x1000, 0x800})),
      iap(6, 0, 5000, image::CrcModbusSwapped(file)),
  };
  EXPECT_EQ(commands, expected);

  RecordingPort& port = link->Port();
  const auto texts = port.Texts();
  EXPECT_EQ(texts.back(), "跳转至主程序\n");
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("下载完毕! "); }));
  EXPECT_EQ(port.Get(port.progress).back(), 100);
  EXPECT_TRUE(port.Get(port.enabled_)[static_cast<int>(Control::BootEnable)]);
  EXPECT_FALSE(port.Get(port.enabled_)[static_cast<int>(Control::BootStart)]);
}

INSTANTIATE_TEST_SUITE_P(Libraries, FirmwareUpdate, ::testing::Values(Library::Fake, Library::Simulator),
                         [](const ::testing::TestParamInfo<Library>& param) {
                           return param.param == Library::Fake ? "Fake" : "Simulator";
                         });

TEST(LinkWithSimulator, FirmwareUpdateFaults) {
  const struct {
    const char* name;
    const char* scenario;
    JobOutcome outcome;
    const char* lastLine;              // prefix of the last screen line; nullptr: see `shown`
    std::vector<std::string> shown;    // lines that come from two threads in either order
    std::chrono::milliseconds timeout = kAnswerComes;
  } cases[] = {
      {"second block refused", R"({"rules": [{"on": "IAP:0x05", "nth": 2, "packets": ["13 00 0B"], "replace": true}]})",
       JobOutcome::Refused, "FLASH编程错误!", {}},
      {"finish refused", R"({"rules": [{"on": "IAP:0x06", "packets": ["13 00 0E"], "replace": true}]})",
       JobOutcome::Refused, "脱机烧录FLASH校验和错误!", {}},
      {"no answer", R"({"rules": [{"on": "IAP:0x05", "nth": 1, "drop": true}]})", JobOutcome::LinkError,
       "烧录器无应答，已等待300 ms，固件更新中止!", {}, kNoAnswer},
      // The removal handler and the waiting sender each log their line.
      {"unplugged while waiting", R"({"rules": [{"on": "IAP:0x05", "nth": 2, "drop": true, "disconnect": true}]})",
       JobOutcome::LinkError, nullptr, {"USB设备已关闭!", "烧录器连接已断开，固件更新中止!\n"}},
      {"unplugged between blocks", R"({"rules": [{"on": "IAP:0x05", "nth": 1, "disconnect": true}]})",
       JobOutcome::LinkError, nullptr, {}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    TracedLink link(dir, c.scenario, c.timeout);
    link.P().ConnectToggle();
    link.P().FwMode();
    ASSERT_TRUE(link.P().FwUpdate(dir.Write("fw.bin", std::string(5000, 'f')))) << c.name;
    link.FinishJob();
    EXPECT_EQ(link.P().LastJobOutcome(), c.outcome) << c.name;
    const auto texts = link.Port().Texts();
    if (c.lastLine != nullptr) {
      EXPECT_TRUE(texts.back().starts_with(c.lastLine)) << c.name << ": " << texts.back();
    } else if (!c.shown.empty()) {
      for (const std::string& line : c.shown) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << c.name << ": " << line;
      }
    } else {
      // The unplug lands a moment after the answer: the next piece or commit fails, or the
      // wait for the next answer sees the link go down. Each must say so.
      const auto replaced = link.Port().Get(link.Port().replaced);
      const bool said = !replaced.empty() || std::find(texts.begin(), texts.end(), "烧录器连接已断开，固件更新中止!\n") != texts.end();
      EXPECT_TRUE(said) << c.name;
    }
    EXPECT_TRUE(link.Port().Get(link.Port().enabled_)[static_cast<int>(Control::BootEnable)]) << c.name;
  }
}

// Every status code, sent by the simulated programmer through a scenario, is logged exactly as
// decoding the received packets directly logs it.
TEST(LinkWithSimulator, EveryStatusThroughAScenario) {
  std::string packets;
  for (int status = 0; status < 256; ++status) {
    char hex[48];
    std::snprintf(hex, sizeof hex, "%s\"13 00 %02X 05 13 88 01 02 03 04\"", status ? ", " : "", status);
    packets += hex;
  }
  test::TempDir dir;
  TracedLink link(dir, R"({"rules": [{"on": "connect", "packets": [)" + packets + "]}]}");
  link.P().SetChipModel("K2E8");
  link.P().ConnectToggle();
  // The receiver has handled every packet: the scenario's 256, then the answers to the
  // connect's own questions, the hardware version (two packets) and the detection (one).
  constexpr long kPackets = 256 + 2 + 1;
  ASSERT_TRUE(Eventually([&] {
    const auto m = link.Port().Get(link.Port().messages);
    return std::count(m.begin(), m.end(), msg::kJobDone) >= kPackets;
  }));

  // The packets as they crossed the wire, decoded again on their own.
  RecordingPort directPort;
  Logger directLog(directPort, dir.Path("direct.log"));
  LinkState state;
  std::vector<int> seen;
  for (const std::string& line : link.Trace()) {
    if (!line.starts_with("{\"packet\": \"")) continue;
    Packet p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(std::stoi(line.substr(12 + 2 * i, 2), nullptr, 16));
    seen.push_back(p[2]);
    const EepromBytes eeprom = state.Eeprom();
    DecoderInput in;
    in.packet = &p;
    in.chipModel = "K2E8";
    in.okCount = state.okCount;
    in.ngCount = state.ngCount;
    in.hwVersionSeen = state.hwVersionSeen;
    in.progressSteps = state.progressSteps;
    in.eeprom = &eeprom;
    ApplyEffects(DecodeStatus(in), state, directLog, {Control::BootEnable, Control::BootStart});
  }
  for (int status = 0; status < 256; ++status) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), status), seen.end()) << "status " << status << " never arrived";
  }
  // The connect handler's own lines interleave with the receiver's; take them out.
  std::vector<std::string> received = link.Port().Texts();
  for (const char* own : {"\r\n============================\r\n============================", "共找到1个设备!",
                          "打开设备成功!\n", "设备打开正常!\n", "USB设备已打开!\n"}) {
    const auto it = std::find(received.begin(), received.end(), own);
    ASSERT_NE(it, received.end()) << own;
    received.erase(it);
  }
  EXPECT_EQ(Normalized(received), Normalized(directPort.Texts()));
}

// Every event with the number of screen lines shown when it came.
class RecordingSink final : public EventSink {
 public:
  struct Seen {
    std::variant<StepEvent, CalibrationEvent> event;
    std::size_t linesBefore;
  };

  explicit RecordingSink(const RecordingPort& port) : m_port(port) {}
  void OnStep(const StepEvent& step) override { Add(step); }
  void OnCalibration(const CalibrationEvent& calibration) override { Add(calibration); }

  std::vector<Seen> Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

 private:
  template <typename Event>
  void Add(const Event& event) {
    const std::size_t lines = m_port.Get(m_port.lines).size();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({event, lines});
  }

  const RecordingPort& m_port;
  mutable std::mutex m_mutex;
  std::vector<Seen> m_events;
};

// A K2B4 programming job: the sink sees each packet's step right after its lines, and the
// oscillator and voltage trims the simulator reports, each right after its measurement line.
TEST(LinkWithSimulator, EventsOfAProgrammingJobFollowTheLog) {
  test::TempDir dir;
  TracedLink link(dir);
  RecordingSink sink(link.Port());
  link.P().SetEventSink(&sink);
  link.P().SetChipModel("K2B4");
  link.P().ConnectToggle();
  chips::ChipFlags flags;
  flags.Select(*chips::FindByModel("K2B4"));
  jobs::JobInputs in;
  in.firmwarePath = test::Sample('g');
  jobs::JobRunner runner(link.P(), jobs::TransferPacing::Unpaced(), {});
  ++link.P().State().attemptCount;
  ASSERT_TRUE(runner.ProgramJob(flags, in).ok);
  runner.Join();
  // The step of the verdict comes last of its packet, after the pass.
  auto verdictStep = [&] {
    const auto events = sink.Events();
    return std::any_of(events.begin(), events.end(), [](const RecordingSink::Seen& s) {
      const auto* step = std::get_if<StepEvent>(&s.event);
      return step != nullptr && step->status == 0x09;
    });
  };
  ASSERT_TRUE(Eventually(verdictStep));
  EXPECT_EQ(link.P().State().failVerdicts.load(), 0);

  const std::vector<std::string> lines = link.Port().Texts();
  const std::vector<RecordingSink::Seen> events = sink.Events();
  std::vector<std::string> kinds;
  std::size_t linesBefore = 0;
  for (const RecordingSink::Seen& seen : events) {
    ASSERT_LE(seen.linesBefore, lines.size());
    EXPECT_GE(seen.linesBefore, linesBefore) << "events come in the order of the lines";
    linesBefore = seen.linesBefore;
    const std::string last = seen.linesBefore > 0 ? lines[seen.linesBefore - 1] : std::string();
    if (const auto* step = std::get_if<StepEvent>(&seen.event)) {
      if (step->text.empty()) continue;
      const std::string lastLine = step->text.substr(step->text.rfind('\n') + 1);
      EXPECT_EQ(last.substr(0, lastLine.size()), lastLine) << StatusGloss(step->status);
      continue;
    }
    const auto& c = std::get<CalibrationEvent>(seen.event);
    kinds.push_back(c.kind);
    EXPECT_TRUE(c.ok) << c.kind;
    // The simulated chip's measurements, and the line each stands for.
    const std::map<std::string, std::pair<double, std::string>> measured = {
        {"fast_osc", {19.9904, "OSC FREQ=19.9904MHz"}}, {"voltage", {1.298, "V1P3 Vol=1.2980v"}}};
    ASSERT_TRUE(measured.contains(c.kind)) << c.kind;
    EXPECT_DOUBLE_EQ(c.measured, measured.at(c.kind).first) << c.kind;
    EXPECT_NE(last.find(measured.at(c.kind).second), std::string::npos) << c.kind << ": " << last;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"fast_osc", "voltage"}));
}

}  // namespace
}  // namespace torvex::link
