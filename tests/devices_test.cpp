// Finding programmers: the serial numbers a listing shows, what a probe learns from each one
// without keeping it, and which one --device names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/devices.h"
#include "link/device_probe.h"
#include "link/transport.h"
#include "sim/inprocess.h"
#include "test_support.h"

namespace torvex {
namespace {

using namespace std::chrono_literals;

// Each case turns a wide serial number into UTF-8: a null pointer and an empty string both give an
// empty string, and a value that is no Unicode scalar (a lone surrogate, or anything above
// 0x10FFFF) becomes the replacement character EF BF BD.
TEST(HidSerialText, WideSerialNumbersBecomeUtf8) {
  // The 'A' after the lone surrogate checks that conversion goes on past the bad unit instead of
  // dropping the rest.
  const wchar_t surrogate[] = {static_cast<wchar_t>(0xD800), L'A', 0};
  const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
  struct Case {
    const char* what;
    const wchar_t* serial;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"none", nullptr, ""},
      {"empty", L"", ""},
      {"ASCII", L"TX0042-b", "TX0042-b"},
      {"two bytes", L"\u00C4", "\xC3\x84"},
      {"three bytes", L"\u4E2D\u0800", "\xE4\xB8\xAD\xE0\xA0\x80"},
      {"four bytes", L"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"a lone surrogate is no character", surrogate, "\xEF\xBF\xBD" "A"},
      {"past the last code point", beyond, "\xEF\xBF\xBD"},
  };
  // SCOPED_TRACE puts the case's name on every failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(link::HidSerialText(c.serial), c.utf8);
  }
}

// A simulated programmer in this process, answering the hardware-version request as `scenario`
// says.
std::unique_ptr<link::DeviceLister> Simulator(const test::TempDir& dir, const std::string& scenario) {
  sim::DeviceOptions options;
  // Without a scenario file the simulated device keeps its default answers, which the first probe
  // case expects to carry both the version and the hardware reply.
  if (!scenario.empty()) options.scenarioFile = dir.Write("scenario.json", scenario);
  std::string error;
  std::shared_ptr<sim::Device> device = sim::MakeDevice(options, error);
  // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
  // void; a failure records the error and still builds a lister.
  EXPECT_TRUE(device) << error;
  return sim::MakeInProcessLister(device, "probe");
}

// The single rule replaces the device's reply to the IAP:0x10 request with the given packets, each
// a string of hex bytes.
std::string Answer(const std::string& packets) {
  return R"({"rules": [{"on": "IAP:0x10", "replace": true, "packets": [)" + packets + "]}]}";
}

TEST(DeviceProbe, ReadsWhatTheProgrammerAnswers) {
  struct Case {
    const char* what;
    std::string scenario;
    bool answered;
    std::optional<std::uint32_t> firmware;
    bool hardware;
  };
  const std::vector<Case> cases = {
      {"both answers", "", true, 0xADC02015, true},
      {"older hardware: the version alone", Answer(R"("13 00 1B 00 00 00 00 00 00 00 00 00 01 02 03 04")"), true,
       0x02010403, false},
      {"the hardware answer alone", Answer(R"("13 00 FF")"), true, std::nullopt, true},
      {"answers that are no version", Answer(R"("13 00 09", "23 00 1B")"), false, std::nullopt, false},
      {"no answer", R"({"rules": [{"on": "IAP:0x10", "drop": true}]})", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    // A fresh directory and simulator per case, so no scenario carries over into the next.
    const std::unique_ptr<link::DeviceLister> lister = Simulator(dir, c.scenario);
    const std::vector<link::DeviceEntry> entries = lister->List();
    ASSERT_EQ(entries.size(), 1U);
    // Both answers end the probe at once; with fewer it waits its time out, long enough for the
    // answer that does come.
    const bool complete = c.firmware && c.hardware;
    const link::ProbeResult probe =
        link::ProbeDevice(entries[0], complete ? test::HangBound(30s) : test::HangBound(1s));
    EXPECT_FALSE(probe.busy);
    EXPECT_EQ(probe.answered, c.answered);
    EXPECT_EQ(probe.firmware, c.firmware);
    EXPECT_EQ(probe.hardwareAnswered, c.hardware);
    // Closed again: another host can take it at once.
    const std::vector<link::DeviceEntry> after = lister->List();
    ASSERT_EQ(after.size(), 1U);
    EXPECT_FALSE(after[0].busy);
    EXPECT_NE(after[0].open().transport, nullptr);
  }
}

// The fake entry counts calls to open: one listed busy is never opened, a sharing violation on
// open counts as busy, and file-not-found means gone, so it is not busy; none of them yields an
// answer or a version.
TEST(DeviceProbe, LeavesBusyProgrammersAlone) {
  struct Case {
    const char* what;
    bool listedBusy;
    int openError;
    bool busy;
  };
  const std::vector<Case> cases = {
      {"listed as busy: not opened", true, 0, true},
      {"taken meanwhile by another host", false, link::kErrorSharingViolation, true},
      {"gone meanwhile", false, link::kErrorFileNotFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int opens = 0;
    // The open callback captures the counter and the case by reference and returns a null
    // transport with the case's error code, so the probe never gets as far as sending a request.
    link::DeviceEntry entry{.path = "p", .serial = "s", .node = "n", .simulated = false, .busy = c.listedBusy,
                            .open = [&] {
                              ++opens;
                              return link::OpenResult{nullptr, c.openError};
                            }};
    // None of these cases reaches a send, so the half-second bound only caps a hang.
    const link::ProbeResult probe = link::ProbeDevice(entry, 500ms);
    EXPECT_EQ(opens, c.listedBusy ? 0 : 1);
    EXPECT_EQ(probe.busy, c.busy);
    EXPECT_FALSE(probe.answered);
    EXPECT_FALSE(probe.firmware.has_value());
  }
}

// The spec is tried as a decimal index first, then as a serial number, node or full path: "1"
// picks entry 1 although entry 0's serial is "1", while "7" is past the last index and so matches
// entry 2's serial.
TEST(ResolveDevice, IndexThenSerialThenNodeThenPath) {
  const std::vector<link::DeviceEntry> entries = {
      {.path = link::HidDevicePath("/dev/hidraw0"), .serial = "1", .node = "/dev/hidraw0", .simulated = false,
       .busy = false, .open = {}},
      {.path = link::HidDevicePath("/dev/hidraw3"), .serial = "", .node = "/dev/hidraw3", .simulated = false,
       .busy = false, .open = {}},
      {.path = link::SimDevicePath("7"), .serial = "7", .node = "/run/t/torvex-sim-7.sock", .simulated = true,
       .busy = false, .open = {}},
  };
  struct Case {
    std::string spec;
    int index;  // -1: none
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"1", 1},  // an index before the first programmer's serial number
      {"2", 2},
      {"01", 1},
      {"7", 2},  // no such index: the serial number
      {"/dev/hidraw3", 1},
      {"/run/t/torvex-sim-7.sock", 2},
      {link::HidDevicePath("/dev/hidraw0"), 0},
      {link::SimDevicePath("7"), 2},
      {"", -1},  // the second programmer has no serial number; that matches nothing
      {"3", -1},
      {"-1", -1},
      {"99999999999999999999999", -1},
      {"hidraw3", -1},
      {"/dev/hidraw03", -1},
      {"\\\\?\\HID#VID_03EC&PID_0206#hidraw3", -1},
  };
  // For a spec that matches nothing, the error must list every entry's path and the hint, so the
  // user can choose one.
  for (const Case& c : cases) {
    SCOPED_TRACE("--device '" + c.spec + "'");
    std::string error;
    const link::DeviceEntry* found = cli::ResolveDevice(c.spec, entries, error);
    if (c.index < 0) {
      EXPECT_EQ(found, nullptr);
      for (const link::DeviceEntry& e : entries) EXPECT_NE(error.find(e.path), std::string::npos) << error;
      EXPECT_NE(error.find(cli::kChooseHint), std::string::npos) << error;
    } else {
      EXPECT_EQ(found, &entries[static_cast<std::size_t>(c.index)]) << error;
    }
  }
  // With no entries at all, even index 0 fails and the message says no programmer was found.
  std::string error;
  EXPECT_EQ(cli::ResolveDevice("0", {}, error), nullptr);
  EXPECT_NE(error.find("no programmer found"), std::string::npos) << error;
}

}  // namespace
}  // namespace torvex
