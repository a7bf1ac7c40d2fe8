// What the tester's answers mean: the chip test result read as the test page shows it, the
// checks against the expected values, and the error statistics with their captions. The test
// pages and torvex-cli both show them from here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/link_state.h"

namespace torvex::link {

struct ChipTestReading {
  std::uint32_t chipCode = 0;  // 0: no chip in the socket, nothing else is meaningful
  std::string chipName;        // empty for a code the tester does not name
  int checksum = 0;
  int version = 0;
  int year = 0;
  int monthDay = 0;  // month × 100 + day
  int vddMv = 0;
};

ChipTestReading ReadChipTest(const TestResult& result);

// The checks of one test, in the order they are made; the checksum is always checked.
enum class TestCheck { Checksum, Version, Date, Voltage };
inline constexpr std::array<TestCheck, 4> kTestChecks{TestCheck::Checksum, TestCheck::Version, TestCheck::Date,
                                                      TestCheck::Voltage};
inline constexpr int kVddMinMv = 3000;
inline constexpr int kVddMaxMv = 5500;

struct ChipTestExpectation {
  std::uint32_t checksum = 0;
  bool checkVersion = false;
  int version = 0;
  bool checkDate = false;
  int year = 0;
  int monthDay = 0;
  bool checkVoltage = false;
};

bool CheckEnabled(TestCheck check, const ChipTestExpectation& expect);
bool CheckPasses(TestCheck check, const ChipTestReading& reading, const ChipTestExpectation& expect);
// The measured value as its field shows it: checksum upper-case hex, the date "Y-MM-DD".
std::string CheckValueText(TestCheck check, const ChipTestReading& reading);
// The field's caption in the current language, e.g. "校验码".
const char* CheckCaption(TestCheck check);
// What a failed check shows in its message box, in the current language; its log line is the
// same with "\n".
std::string CheckFailureText(TestCheck check);

// The two texts below are Chinese, the catalog's keys: whoever shows them passes them through
// lang::Tr first.
inline constexpr char kNoChipText[] = "未检测到芯片，请确保连线无误!";
// A request that did not reach the tester; its log line is the same with "\n".
inline constexpr char kNoTesterText[] = "测试器未连接到PC，请检查USB连线!";

// The expected values as the test settings page takes them: the checksum in base 16 and the
// version in base 10, each from its leading digits (an empty text is 0).
std::uint32_t ParseExpectedChecksum(std::string_view text);
int ParseExpectedVersion(std::string_view text);

// The statistics page's captions, in entry order ("ID错误:"), Chinese as the catalog knows them,
// and a shown count in the current language ("ID错误:3个").
extern const std::array<const char*, 12> kStatisticsCaptions;
std::string StatisticsText(std::size_t entry, int count);

}  // namespace torvex::link
