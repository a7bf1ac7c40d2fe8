// The programmer link's lines in English: status lines, calibration and chip-test reports and
// connection lines come out translated with their numbers, while Chinese stays the default.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lang/lang.h"
#include "link/calibration.h"
#include "link/chip_test.h"
#include "link/programmer.h"
#include "link/status_decoder.h"
#include "link_fakes.h"
#include "test_support.h"

namespace torvex::link {
namespace {

using lang::Language;
using namespace std::chrono_literals;

// Each test starts in English and leaves the process in Chinese, whatever it asserted.
class LinkEnglish : public ::testing::Test {
 protected:
  void SetUp() override { lang::SetLanguage(Language::English); }
  void TearDown() override { lang::SetLanguage(Language::Chinese); }
};

struct Decoded {
  std::uint8_t status;
  std::vector<std::pair<int, std::uint8_t>> bytes;
  const char* chip;
  std::uint16_t imagePosition;  // the job's word at 0x2010, and at 0x800C for the chips that keep it there
};

std::vector<std::string> LogLines(const Decoded& d, std::uint32_t elapsedMs) {
  Packet packet = test::StatusPacket(d.status);
  for (const auto& [at, value] : d.bytes) packet[static_cast<std::size_t>(at)] = value;
  DecoderInput in;
  in.packet = &packet;
  in.chipModel = d.chip;
  in.elapsedMs = elapsedMs;
  in.okCount = 4;
  in.ngCount = 1;
  in.jobWord2010 = d.imagePosition;
  in.jobWord800C = d.imagePosition;
  std::vector<std::string> lines;
  for (const Effect& e : DecodeStatus(in)) {
    if (e.kind == EffectKind::Log || e.kind == EffectKind::PlainLog) lines.push_back(e.text);
  }
  return lines;
}

// Every test here leaves Chinese behind, so this holds in any order.
TEST(LinkLanguage, ChineseIsTheDefault) {
  EXPECT_EQ(lang::CurrentLanguage(), Language::Chinese);
  EXPECT_EQ(LogLines({0x07, {}, "K2B4", 0xFFFF}, 12), std::vector<std::string>{"芯片编程成功! 12ms\n"});
}

TEST_F(LinkEnglish, StatusAndCalibrationLinesInBothLanguages) {
  const struct {
    const char* name;
    Decoded packet;
    std::vector<std::string> chinese;
    std::vector<std::string> english;
  } cases[] = {
      {"plain status", {0x07, {}, "K2B4", 0xFFFF}, {"芯片编程成功! 37ms\n"}, {"Chip programmed! 37ms\n"}},
      {"offline download with uid and count",
       {0x0F, {{16, 0x78}, {17, 0x56}, {18, 0x34}, {19, 0x12}, {20, 0x05}}, "K2B4", 0xFFFF},
       {"脱机烧录按键下载成功,uid=12345678,num=00000005! 37ms\n"},
       {"Offline download by key OK,uid=12345678,num=00000005! 37ms\n"}},
      {"verdict with counters",
       {0x8B, {}, "K2B4", 0xFFFF},
       {"芯片烧录完成 37ms\n", "总次数:6,OK:5,NG:1"},
       {"Chip programming complete 37ms\n", "Total:6,OK:5,NG:1"}},
      {"verify failure with its address",
       {0x08, {{6, 0x34}, {7, 0x12}, {8, 0xCD}, {9, 0xAB}, {10, 0x01}}, "K2B4", 0xFFFF},
       {"芯片校验错误! 37ms\n", "芯片校验错误! adr=1234,org=abcd,rd=   1, 37ms\n"},
       {"Chip verify error! 37ms\n", "Chip verify error! adr=1234,org=abcd,rd=   1, 37ms\n"}},
      {"unknown status", {0x5A, {}, "K2B4", 0xFFFF}, {"USB信息返回错误! 37ms\n"}, {"USB reply error! 37ms\n"}},
      // Trim 0x080 and a count of 8000 read as exactly 16 MHz under K2D3's scheme.
      {"oscillator calibration",
       {0x13, {{3, 0x20}, {4, 0x1F}, {5, 0x40}}, "K2D3", 0xFFFF},
       {"OSC 校准成功!  OSC=0x080, 37ms\n", "OSC FREQ=16.0000MHz, delta=0.0000%"},
       {"OSC calibrated!  OSC=0x080, 37ms\n", "OSC FREQ=16.0000MHz, delta=0.0000%"}},
      {"OTP position used",
       {0x3A, {{11, 2}}, "K2B4", 0x0200},
       {"芯片8K模式位置已经烧录过一次，不能再次烧录！37ms\n"},
       {"8K mode position already programmed once, cannot program again! 37ms\n"}},
      {"EEPROM dump frame",
       {0xA8, {}, "K2B4", 0xFFFF},
       {"读取EEPROM数据开始,总共256个,每行16个\n"},
       {"EEPROM read begins: 256 bytes, 16 per line\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [language, expected] : {std::pair{Language::Chinese, &c.chinese}, {Language::English, &c.english}}) {
      lang::SetLanguage(language);
      std::vector<std::string> lines = LogLines(c.packet, 37);
      // The dump's sixteen rows of hex are the same in both languages.
      if (c.packet.status == 0xA8) lines.resize(1);
      EXPECT_EQ(lines, *expected) << lang::LanguageCode(language);
    }
  }
}

// A table text the catalog lacks would come out in Chinese: every status of every chip model,
// with each OTP position against each image position, reads in ASCII in English.
TEST_F(LinkEnglish, NoStatusLineOfAnyModelStaysChinese) {
  std::vector<const char*> models = {""};
  for (const auto& b : calibration::ChipBehaviours()) models.push_back(b.model.data());
  std::set<std::string> chinese;
  for (const std::uint8_t status : KnownStatusCodes()) {
    for (const char* model : models) {
      for (std::uint8_t chip = 0; chip < 8; ++chip) {
        for (std::uint16_t image = 0; image < 8; ++image) {
          // Byte 3 = 1 also picks the user data line that reports success.
          const Decoded d{status, {{3, 1}, {4, 0x12}, {5, 0x34}, {8, chip}, {11, chip}}, model,
                          static_cast<std::uint16_t>(image << 8U | image)};
          for (const std::string& line : LogLines(d, 5)) {
            if (std::any_of(line.begin(), line.end(), [](char ch) { return (ch & 0x80) != 0; })) {
              chinese.insert(std::string(model) + ": " + line);
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(chinese, std::set<std::string>{});
  // The failed user data write, byte 3 other than 1.
  for (const std::string& line : LogLines({0xFA, {{3, 0}}, "", 0xFFFF}, 5)) {
    EXPECT_EQ(line, "User data write failed 5ms\n");
  }
}

TEST_F(LinkEnglish, ChipTestReports) {
  EXPECT_STREQ(CheckCaption(TestCheck::Checksum), "Checksum");
  EXPECT_EQ(CheckFailureText(TestCheck::Voltage), "Chip VDD out of range!");
  EXPECT_EQ(StatisticsText(0, 3), "ID errors: 3");
  EXPECT_EQ(StatisticsText(11, 12), "Fuse verify 2 errors: 12");
  // The captions stay Chinese for whoever shows them; they are the catalog's keys.
  EXPECT_STREQ(kStatisticsCaptions[0], "ID错误:");
  lang::SetLanguage(Language::Chinese);
  EXPECT_STREQ(CheckCaption(TestCheck::Checksum), "校验码");
  EXPECT_EQ(CheckFailureText(TestCheck::Voltage), "芯片VDD电压错误!");
  EXPECT_EQ(StatisticsText(0, 3), "ID错误:3个");
}

TEST_F(LinkEnglish, ConnectionLinesAndCaptions) {
  const struct {
    const char* name;
    Language language;
    unsigned devices;
    std::vector<std::string> lines;
    const char* caption;  // of the connect button, always the Chinese source
  } cases[] = {
      {"no programmer, English", Language::English, 0, {"0 device(s) found!", "Plug in the USB programmer!\n"}, ""},
      {"no programmer, Chinese", Language::Chinese, 0, {"共找到0个设备!", "请插入USB设备!\n"}, ""},
      {"connected, English",
       Language::English,
       0x0101,
       {"1 device(s) found!", "Device opened!\n", "Device open OK!\n", "USB device open!\n"},
       "烧录器断开"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lang::SetLanguage(c.language);
    test::TempDir dir;
    test::FakeZodad zodad;
    test::RecordingPort port;
    Logger log(port, dir.Path("tq.log"));
    zodad.deviceCount = c.devices;
    {
      Programmer programmer(zodad, log, {0ms, 1ms, 2000ms});
      programmer.StartUp();
      programmer.ConnectToggle();
      const std::vector<std::string> texts = port.Texts();
      const auto first = std::find(texts.begin(), texts.end(), c.lines.front());
      ASSERT_NE(first, texts.end()) << texts.back();
      const std::vector<std::string> shown(first, first + std::min<std::ptrdiff_t>(texts.end() - first,
                                                                                   std::ssize(c.lines)));
      EXPECT_EQ(shown, c.lines);
      EXPECT_EQ(port.Get(port.captions)[static_cast<int>(Control::IspConnect)], c.caption);
    }
  }
}

}  // namespace
}  // namespace torvex::link
