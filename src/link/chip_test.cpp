/*
 * Turns the tester's raw chip test answer and the test settings into what the pages show.
 * ReadChipTest splits the result into big-endian 16-bit fields and names known chip codes.
 * CheckEnabled, CheckPasses and CheckValueText then judge and format each TestCheck against a
 * ChipTestExpectation built by the two Parse functions. All captions are Chinese catalog keys
 * passed through lang::Tr.
 */
#include "link/chip_test.h"

#include <cstdio>

#include "lang/lang.h"

namespace torvex::link {
namespace {

struct ChipName {
  std::uint32_t code;
  const char* name;
};

constexpr ChipName kChipNames[] = {
    {0x031F, "0x031f"},     {0x047F, "0x047f"},     {0x4A9E, "K2E8U0"}, {0x4AA1, "K2E8U1"},     {0x4AC7, "K2E8W0"},
    {0x4AF5, "K2E8W1"},     {0x3E7C4B5A, "Q4T23A"}, {0x3E7C4B5B, "Q4T23"}, {0x3E7C4B5C, "Q4T23B"},
};

// Masks each byte so a signed element cannot spread sign bits into the result: bytes 0x4A, 0x9E
// give 0x4A9E.
int Be16(const TestResult& r, std::size_t at) { return (r[at] & 0xFF) << 8 | (r[at + 1] & 0xFF); }

struct CheckTexts {
  const char* caption;
  const char* failure;
};

CheckTexts Texts(TestCheck check) {
  switch (check) {
    case TestCheck::Checksum: return {"校验码", "校验码错误!"};
    case TestCheck::Version: return {"固件版本号", "固件版本号错误!"};
    case TestCheck::Date: return {"日期", "日期错误!"};
    case TestCheck::Voltage: return {"芯片VDD电压", "芯片VDD电压错误!"};
  }
  return {"", ""};
}

}  // namespace

const std::array<const char*, 12> kStatisticsCaptions = {
    "ID错误:",       "SRAM错误:",       "BGR错误:",        "16M时钟错误:",     "低速1M时钟错误:",  "OP错误:",
    "主区编程错误:", "主区校验错误:", "配置区编程错误:", "配置区校验错误:", "配置区编程2错误:", "配置区校验2错误:",
};

// Fixed layout: bytes 0–3 hold the chip code, then checksum, version, year, month-day and VDD in
// millivolts, two bytes each, up to byte 13.
ChipTestReading ReadChipTest(const TestResult& r) {
  ChipTestReading reading;
  reading.chipCode = static_cast<std::uint32_t>(Be16(r, 0)) << 16 | static_cast<std::uint32_t>(Be16(r, 2));
  // The scan does not stop at a match, so a repeated code would take its last name; an unlisted
  // code leaves chipName empty.
  for (const ChipName& n : kChipNames) {
    if (n.code == reading.chipCode) reading.chipName = n.name;
  }
  reading.checksum = Be16(r, 4);
  reading.version = Be16(r, 6);
  reading.year = Be16(r, 8);
  reading.monthDay = Be16(r, 10);
  reading.vddMv = Be16(r, 12);
  return reading;
}

bool CheckEnabled(TestCheck check, const ChipTestExpectation& expect) {
  switch (check) {
    case TestCheck::Checksum: return true;
    case TestCheck::Version: return expect.checkVersion;
    case TestCheck::Date: return expect.checkDate;
    case TestCheck::Voltage: return expect.checkVoltage;
  }
  return false;
}

bool CheckPasses(TestCheck check, const ChipTestReading& reading, const ChipTestExpectation& expect) {
  switch (check) {
    // The reading holds only 16 bits, so an expected checksum above 0xFFFF can never match.
    case TestCheck::Checksum: return static_cast<std::uint32_t>(reading.checksum) == expect.checksum;
    case TestCheck::Version: return reading.version == expect.version;
    case TestCheck::Date: return reading.year == expect.year && reading.monthDay == expect.monthDay;
    case TestCheck::Voltage: return reading.vddMv >= kVddMinMv && reading.vddMv <= kVddMaxMv;
  }
  return false;
}

std::string CheckValueText(TestCheck check, const ChipTestReading& reading) {
  char text[40];
  switch (check) {
    case TestCheck::Checksum: std::snprintf(text, sizeof text, "%X", reading.checksum); break;
    case TestCheck::Version: std::snprintf(text, sizeof text, "%d", reading.version); break;
    case TestCheck::Date:
      // A monthDay of 1225 prints as "-12-25" after the year.
      std::snprintf(text, sizeof text, "%d-%02d-%02d", reading.year, reading.monthDay / 100, reading.monthDay % 100);
      break;
    case TestCheck::Voltage: std::snprintf(text, sizeof text, "%d", reading.vddMv); break;
  }
  return text;
}

const char* CheckCaption(TestCheck check) { return lang::Tr(Texts(check).caption); }
std::string CheckFailureText(TestCheck check) { return lang::Tr(Texts(check).failure); }

std::uint32_t ParseExpectedChecksum(std::string_view text) {
  std::uint32_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    // Stops at the first non-hex character, or before a shift that would push out the top nibble:
    // "1A2g" gives 0x1A2, and a ninth significant digit is ignored.
    if (digit < 0 || value > 0x0FFFFFFF) break;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

int ParseExpectedVersion(std::string_view text) {
  long long value = 0;
  for (const char c : text) {
    // Stops once the value passes 0xFFFFFF, and one more digit past that still fits in int; "42x"
    // gives 42.
    if (c < '0' || c > '9' || value > 0xFFFFFF) break;
    value = value * 10 + (c - '0');
  }
  return static_cast<int>(value);
}

std::string StatisticsText(std::size_t entry, int count) {
  char text[64];
  // at() throws std::out_of_range for entry 12 or more; the translated line is cut to 63
  // characters.
  std::snprintf(text, sizeof text, lang::Tr("%s%d个"), lang::Tr(kStatisticsCaptions.at(entry)), count);
  return text;
}

}  // namespace torvex::link
