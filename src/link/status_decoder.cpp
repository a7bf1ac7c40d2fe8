/*
 * Turns one status packet from the programmer into an ordered list of effects for the caller to
 * apply: log lines, replies, beeps, progress, counter updates and stored results. A packet with
 * the expected header at byte 0 has its status at byte 2, which selects a row of kRows through a
 * 256-entry index built at compile time; codes with no row fall to kUnknown. Decoder runs the
 * row's ops in order, reading packet fields and caller state from DecoderInput and handing
 * calibration, voltage and position ops to the calibration helpers. DecodeStatus then sums up
 * everything emitted in one Step effect appended last, and the version queries read the same
 * table.
 */
#include "link/status_decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "link/calibration.h"

namespace torvex::link {
namespace {

namespace cal = calibration;

// What a row does, in its order.
enum class Op : std::uint8_t {
  // Must stay the first enumerator, value 0: a row listing fewer than eight ops has the rest of
  // its array value-initialised, which makes them End, and Run stops at the first End.
  End,
  Log,               // the row's line
  Reply,             // the row's value
  Beep,
  OkBeep,
  Enable,
  Fail,
  Pass,
  Progress,          // the row's value
  StepProgress,      // the row's value, only while intermediate steps are shown
  LastStepProgress,  // as StepProgress, then intermediate steps stop
  ProgressUnlessHw,  // the row's value, unless the hardware version was reported
  SetSteps,
  SetHwSeen,
  InitReply,         // chip ready, for chips that answer initialisation
  VerifyDetail,
  OkUp,
  NgUp,
  ZeroCounts,
  OkFromW0,
  CountersOfAttempts,  // total = presses, NG = presses - OK
  Counters,            // total = OK + NG
  OscOk,
  OscFail,
  SlowOk,
  SlowFail,
  VoltLow,
  VoltHigh,
  VoltBandGap,
  VoltTrim,
  BrownOut,
  Check3A,
  Check1E,
  Check1F,
  Check20,
  Version,
  UserData,
  EepromChunk,
  EepromDump,
  StoreStats,
  StoreTest,
  StoreDetect,
};

// The values the row's line is printed with; "%dms" always takes the elapsed time last.
enum class Args : std::uint8_t {
  Elapsed,
  UidNum,          // bytes 16-19, 20-23
  Bytes6810,       // bytes 6, 8, 10
  Word6Bytes810,   // w1, byte 8, byte 10
  Byte6,
  LengthTimes,     // w1, w2 / w1
  Length,          // w1
};

constexpr int kNone = -1;

// A row is reached by either its code or its alias. RowLine passes text straight to the formatter,
// so a row with a null text must not list Log.
struct Row {
  int code;
  int alias;
  std::string_view gloss;  // of the step event
  const char* text;  // Chinese; AppendLine prints it in the current language
  Args args;
  // Shared by every op that takes a number from the row: the reply code for Reply, the amount for
  // Progress, StepProgress, LastStepProgress and ProgressUnlessHw.
  std::uint8_t value;
  std::array<Op, 8> ops;
};

using enum Op;
// Short name for the chip-failed reply, which many failing rows send before anything else.
constexpr std::uint8_t R6 = reply::kChipFailed;

// Codes not listed fall to kUnknown.
constexpr Row kRows[] = {
    {0x00, 0x68, "chip initialised", "芯片初始化成功! %dms\n", Args::Elapsed, 0, {Log, InitReply}},
    {0x01, 0x65, "chip ID error", "芯片ID错误! %dms\n", Args::Elapsed, R6, {Reply, Log, Beep, Enable, Fail}},
    {0x02, kNone, "chip I/O error", "芯片IO错误! %dms\n", Args::Elapsed, R6, {Reply, Log, Beep, Enable, Fail}},
    {0x03, kNone, "chip OTP error", "芯片OTP错误! %dms\n", Args::Elapsed, 0, {Log, Beep, Enable, Fail}},
    {0x04, 0x70, "blank check error", "芯片Blank检测错误! %dms \n", Args::Elapsed, 0, {Log, Beep, Enable, Fail}},
    {0x05, 0x6F, "blank check passed", "芯片Blank检测成功! %dms\n", Args::Elapsed, 60, {Log, StepProgress}},
    {0x06, kNone, "chip program error", "芯片编程错误! %dms\n", Args::Elapsed, 0, {Log, Beep, Enable, Fail}},
    {0x07, kNone, "chip programmed", "芯片编程成功! %dms\n", Args::Elapsed, 0, {Log}},
    {0x08, kNone, "chip verify error", "芯片校验错误! %dms\n", Args::Elapsed, 0, {Log, Beep, Enable, VerifyDetail, Fail}},
    {0x09, kNone, "chip verified", "芯片校验成功! %dms\n", Args::Elapsed, 100,
     {Log, OkUp, CountersOfAttempts, OkBeep, ProgressUnlessHw, Enable, Pass}},
    {0x0A, 0x7D, "flash erase error", "FLASH擦除错误! %dms\n", Args::Elapsed, reply::kBlockFailed, {Log, Beep, Enable, Reply}},
    {0x0B, 0x7E, "flash program error", "FLASH编程错误! %dms\n", Args::Elapsed, reply::kBlockFailed, {Log, Beep, Enable, Reply}},
    {0x0C, 0x7F, "flash verify error", "FLASH校验错误! %dms\n", Args::Elapsed, reply::kBlockFailed, {Log, Enable, Reply}},
    {0x0D, 0x80, "flash block stored", "FLASH编程成功! %dms\n", Args::Elapsed, reply::kBlockStored, {Log, Reply}},
    {0x0E, 0x81, "offline download checksum error", "脱机烧录FLASH校验和错误! %dms\n", Args::Elapsed, reply::kBlockFailed, {Log, Beep, Enable, Reply}},
    {0x0F, 0x82, "offline download stored", "脱机烧录按键下载成功,uid=%08x,num=%08x! %dms\n", Args::UidNum, 0, {Log, Enable, Pass}},
    {0x10, 0x83, "offline download failed", "脱机烧录按键下载失败,uid=%08x,num=%08x! %dms\n", Args::UidNum, 0, {Log, Enable, Fail}},
    {0x11, 0x84, "OTP mode entered", "OTP 模式进入成功! %dms\n", Args::Elapsed, 0, {Log}},
    {0x12, 0x85, "register mode entry failed", "寄存器模式进入失败! %dms\n", Args::Elapsed, R6, {Reply, Log, Beep, Enable, Fail}},
    {0x13, 0x86, "oscillator calibrated", nullptr, Args::Elapsed, 40, {OscOk, StepProgress}},
    {0x14, 0x87, "oscillator calibration failed", nullptr, Args::Elapsed, R6, {Reply, OscFail, Beep, Enable, Fail}},
    {0x15, 0x69, "chip initialisation failed", "芯片初始化失败! %dms\n", Args::Elapsed, R6, {Reply, Log, Beep, Enable, Fail}},
    {0x16, kNone, "chip initialised", "芯片初始化成功! %dms\n", Args::Elapsed, 0, {Log}},
    {0x17, kNone, "chip initialisation written", "芯片初始化写入成功! %dms\n", Args::Elapsed, 0, {Log}},
    {0x1B, 0x66, "firmware version", nullptr, Args::Elapsed, 0, {Version}},
    {0x1C, kNone, "K2B4 ID error", "K2B4 ID 错误! %dms\n", Args::Elapsed, R6, {Reply, Log, Enable, Fail}},
    {0x1D, 0x6A, "configuration words differ from the chip's", "程序配置字信息与烧录芯片配置信息不一致，不能烧录！%dms\n", Args::Elapsed, R6,
     {Reply, Log, Enable, Fail}},
    {0x1E, 0x6C, "OTP position already used", nullptr, Args::Elapsed, 0, {Check1E, Enable, Fail}},
    {0x1F, 0x6D, "OTP position already used", nullptr, Args::Elapsed, 0, {Check1F, Enable, Fail}},
    {0x20, 0x6E, "OTP position already used", nullptr, Args::Elapsed, 0, {Check20, Enable, Fail}},
    {0x3A, 0x6B, "OTP position already used", nullptr, Args::Elapsed, 0, {Check3A, Enable, Fail}},
    {0x21, kNone, "512-byte mode not supported", "芯片目前不支持512字节烧录模式！%dms\n", Args::Elapsed, 0, {Log, Enable, Fail}},
    {0x22, kNone, "chip initialisation error", "芯片初始化错误！%dms\n", Args::Elapsed, R6, {Reply, Log, Enable, Fail}},
    {0x23, kNone, "chip initialised", "芯片初始化成功！%dms\n", Args::Elapsed, 0, {Log}},
    {0x24, kNone, "chip checksum error", "芯片校验和错误！%dms\n", Args::Elapsed, 0, {Log, Enable, Fail}},
    {0x25, kNone, "blank chip, OTP_KMODE must be 0", "芯片是空片，OTP_KMODE请选0！%dms\n", Args::Elapsed, 0, {Log, Enable, Fail}},
    {0x26, kNone, "error 38", "ERROR_38！%dms\n", Args::Elapsed, 0, {Log, Enable, Fail}},
    {0x27, kNone, "error 39", "ERROR_39！%dms\n", Args::Elapsed, 0, {Log, Enable, Fail}},
    {0x28, 0x94, "low reference voltage trimmed", nullptr, Args::Elapsed, 0, {VoltLow}},
    {0x29, 0x96, "high reference voltage trimmed", nullptr, Args::Elapsed, 0, {VoltHigh}},
    {0x2A, 0x98, "register write test error", "regw addr=0x%02x,we=%02x,re=%02x,%dms\n", Args::Bytes6810, R6, {Reply, Log, Enable, Fail}},
    {0x2B, 0x99, "register read test error", "regr addr=0x%02x,gd=%02x,rd=%02x,%dms\n", Args::Bytes6810, R6, {Reply, Log, Enable, Fail}},
    {0x2C, 0x9A, "pad test passed", "PAD TEST PASS %dms\n", Args::Elapsed, 0, {Log}},
    {0x2D, 0x9B, "SRAM test error", "sram addr=0x%04x,gd=%02x,rd=%02x,%dms\n", Args::Word6Bytes810, R6, {Reply, Log, Enable, Fail}},
    {0x2E, 0x9C, "SRAM test passed", "SRAM TEST PASS %dms\n", Args::Elapsed, 0, {Log}},
    {0x2F, 0x9D, "OTP test passed", "OTP TEST PASS %dms\n", Args::Elapsed, 0, {Log}},
    {0x30, 0x9E, "brown-out level error", nullptr, Args::Elapsed, R6, {Reply, BrownOut, Enable, Fail}},
    {0x33, 0x95, "band-gap reference error", nullptr, Args::Elapsed, R6, {Reply, VoltBandGap, Enable, Fail}},
    {0x34, 0x97, "reference voltage trim error", nullptr, Args::Elapsed, R6, {Reply, VoltTrim, Enable, Fail}},
    {0x31, 0x9F, "EEPROM test error", "EE ERROR: regr addr=0x%02x,gd=%02x,rd=%02x,%dms\n", Args::Bytes6810, R6,
     {Reply, Log, Enable, Fail}},
    {0x32, 0xA0, "EEPROM test passed", "EE TEST PASS %dms\n", Args::Elapsed, 0, {Log}},
    {0x35, 0xA1, "MCU test error", "MCU TEST ERROR NUMBER=%d,%dms\n", Args::Byte6, 0, {Log, Enable, Fail}},
    {0x36, 0xA2, "MCU test passed", "MCU TEST GOOD %dms\n", Args::Elapsed, 0, {Log}},
    {0x37, 0xA3, "MCU CP test error", "MCU CP ERROR NUMBER=%d,%dms\n", Args::Byte6, 0, {Log, Enable, Fail}},
    {0x38, 0xA4, "MCU CP test passed", "MCU CP GOOD %dms\n", Args::Elapsed, 0, {Log}},
    {0x3B, kNone, "user area length and write count", "length=%d, times=%d! %dms\n", Args::LengthTimes, 0, {Log}},
    {0x3C, kNone, "user area full", "length=%d 空间写满，无法写入! %dms\n", Args::Length, 0, {Log}},
    {0x3D, 0x88, "slow oscillator calibrated", nullptr, Args::Elapsed, 0, {SlowOk}},
    {0x3E, 0x89, "slow oscillator calibration failed", nullptr, Args::Elapsed, R6, {Reply, SlowFail, Beep, Enable, Fail}},
    {0x3F, kNone, "programming verified", "烧录校验成功， %dms\n", Args::Elapsed, reply::kVerified, {Reply, Log}},
    {0x40, kNone, "MTP mode failed", "MTP_MODE失败， %dms\n", Args::Elapsed, reply::kStageFailed, {Reply, Log, Beep, Enable, Fail}},
    {0x41, kNone, "MTP write failed", "MTP_WRITE失败， %dms\n", Args::Elapsed, reply::kStageFailed, {Reply, Log, Beep, Enable, Fail}},
    {0x42, kNone, "MTP CRC failed", "MTP_CRC失败， %dms\n", Args::Elapsed, reply::kStageFailed, {Reply, Log, Beep, Enable, Fail}},
    {0x43, kNone, "page CRC failed", "PAGE_CRC失败， %dms\n", Args::Elapsed, reply::kStageFailed, {Reply, Log, Beep, Enable, Fail}},
    {0x44, kNone, "OTP mode failed", "OTP_MODE失败， %dms\n", Args::Elapsed, reply::kStageFailed, {Reply, Log, Beep, Enable, Fail}},
    {0x45, kNone, "OTP write failed", "OTP_WRITE失败， %dms\n", Args::Elapsed, reply::kStageFailed, {Reply, Log, Beep, Enable, Fail}},
    {0x46, kNone, "OTP CRC failed", "OTP_CRC失败， %dms\n", Args::Elapsed, reply::kStageFailed, {Reply, Log, Beep, Enable, Fail}},
    {0x47, 0x8A, "chip calibration complete", "芯片校准完成， %dms\n", Args::Elapsed, reply::kChipReady, {Reply, Log}},
    {0x48, 0xA5, "HEX checksum error", "HEX校验和错误! %dms\n", Args::Elapsed, reply::kChecksumRejected, {Log, Beep, Enable, Reply}},
    {0x49, 0xA6, "HEX checksum accepted", "HEX校验OK! %dms\n", Args::Elapsed, reply::kChecksumAccepted, {Log, Beep, Enable, Reply}},
    {0x64, kNone, "chip ID correct", "芯片ID正确 %dms\n", Args::Elapsed, 20, {Log, StepProgress}},
    {0x67, kNone, "model does not match the programmer firmware", "选择的型号与固件不匹配 %dms\n", Args::Elapsed, 0, {Log}},
    {0x71, kNone, "main area written", "芯片主区写入成功 %dms\n", Args::Elapsed, 0, {Log}},
    {0x72, kNone, "main area write failed", "芯片主区写入失败 %dms\n", Args::Elapsed, 0, {Log}},
    {0x73, kNone, "main area verified", "芯片主区校验成功 %dms\n", Args::Elapsed, 60, {Log, StepProgress}},
    {0x74, kNone, "main area verify failed", "芯片主区校验失败 %dms\n", Args::Elapsed, 0, {Log}},
    {0x75, kNone, "configuration area written", "芯片配置区写入成功 %dms\n", Args::Elapsed, 0, {Log}},
    {0x76, kNone, "configuration area write failed", "芯片配置区写入失败 %dms\n", Args::Elapsed, 0, {Log}},
    {0x77, kNone, "configuration area verified", "芯片配置区校验成功 %dms\n", Args::Elapsed, 80, {Log, LastStepProgress}},
    {0x78, kNone, "configuration area verify failed", "芯片配置区校验失败 %dms\n", Args::Elapsed, 0, {Log}},
    {0x79, kNone, "user HEX data written", "用户HEX数据写入成功 %dms\n", Args::Elapsed, 0, {Log}},
    {0x7A, kNone, "user HEX data write failed", "用户HEX数据写入失败，请确认该区域为空，方可写入 %dms\n", Args::Elapsed, 0, {Log}},
    {0x7B, kNone, "user HEX data verified", "用户HEX数据校验成功 %dms\n", Args::Elapsed, 0, {Log}},
    {0x7C, kNone, "user HEX data verify failed", "用户HEX数据校验失败 %dms\n", Args::Elapsed, 0, {Log}},
    {0x8B, kNone, "programming complete", "芯片烧录完成 %dms\n", Args::Elapsed, 100, {Log, OkUp, Counters, OkBeep, Enable, Progress, SetSteps, Pass}},
    {0x8C, kNone, "test complete", "芯片测试完成 %dms\n", Args::Elapsed, 100, {Log, OkUp, Counters, Progress, SetSteps}},
    {0x8D, kNone, "read complete", "芯片读取完成 %dms\n", Args::Elapsed, 100, {Log, OkUp, Counters, Progress, SetSteps}},
    {0x8E, kNone, "programming failed", "芯片烧录失败 %dms\n", Args::Elapsed, 0, {Log, NgUp, SetSteps, Counters}},
    {0x8F, kNone, "chip VCC differs too much", "电压差异过大，请重新测量CHIP VCC电压并执行写入操作 %dms\n", Args::Elapsed, 0, {Log}},
    {0x90, kNone, "chip VCC measurement stored", "测量芯片VCC电压存储成功 %dms\n", Args::Elapsed, 0, {Log}},
    {0x91, kNone, "chip VCC measurement not stored", "测量芯片VCC电压存储失败 %dms\n", Args::Elapsed, 0, {Log}},
    {0x92, kNone, "erasing programming counts", "烧录计数擦除中 %dms\n", Args::Elapsed, 0, {Log}},
    {0x93, kNone, "programming counts cleared", "烧录计数已清零 %dms\n", Args::Elapsed, 0, {Log, ZeroCounts}},
    {0xA7, kNone, "EEPROM data chunk", nullptr, Args::Elapsed, 0, {EepromChunk}},
    {0xA8, kNone, "EEPROM dump", nullptr, Args::Elapsed, 0, {EepromDump}},
    {0xFA, kNone, "user data write result", nullptr, Args::Elapsed, 0, {UserData}},
    {0xFB, kNone, "error statistics", nullptr, Args::Elapsed, 0, {StoreStats}},
    {0xFC, kNone, "chip test result", nullptr, Args::Elapsed, 0, {StoreTest}},
    {0xFD, kNone, "detection result", nullptr, Args::Elapsed, 0, {StoreDetect}},
    {0xFE, kNone, "OK count", nullptr, Args::Elapsed, 0, {OkFromW0, Counters}},
    {0xFF, kNone, "hardware version", "硬件版本返回成功 %dms\n", Args::Elapsed, 0, {SetHwSeen, Log}},
};

// Its code is kNone, so MakeRowIndex never indexes it; RowOf hands it out for any byte without a
// row, and it logs, emits Enable and fails.
constexpr Row kUnknown{kNone, kNone, kUnknownStatusGloss, "USB信息返回错误! %dms\n", Args::Elapsed, 0, {Log, Enable, Fail}};

constexpr std::uint8_t kNoRow = 0xFF;
// Every real row index must stay below the sentinel, or a row would read as "no row" in kRowIndex.
static_assert(std::size(kRows) < kNoRow);

// Status code -> index into kRows; building it fails to compile if a code is listed twice.
constexpr std::array<std::uint8_t, 256> MakeRowIndex() {
  std::array<std::uint8_t, 256> index{};
  index.fill(kNoRow);
  for (std::size_t r = 0; r < std::size(kRows); ++r) {
    // Code and alias point at the same row, so 0x01 and 0x65 both select the chip ID error row.
    for (const int code : {kRows[r].code, kRows[r].alias}) {
      if (code == kNone) continue;
      // Reaching a throw during constant evaluation makes kRowIndex's initialiser non-constant,
      // which is what stops the build.
      if (index[static_cast<std::size_t>(code)] != kNoRow) throw "status code listed twice";
      index[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(r);
    }
  }
  return index;
}
constexpr std::array<std::uint8_t, 256> kRowIndex = MakeRowIndex();

constexpr const char* kCounters = "总次数:%d,OK:%d,NG:%d";
constexpr const char* kVerifyDetail = "芯片校验错误! adr=%4x,org=%4x,rd=%4x, %dms\n";
constexpr const char* kVersionRight = "固件版本正确!\n";
constexpr const char* kVersionWrong = "固件版本错误, 请下载%08x版本，否则会出现烧录后芯片不能使用!\n";
constexpr unsigned kFirmwareVersion = 0xADC02015;
// VersionLine compares these four bytes one for one with packet bytes 12-15; kFirmwareVersion is
// only the number printed when they differ.
constexpr std::array<std::uint8_t, 4> kFirmwareVersionBytes = {0xC0, 0xAD, 0x15, 0x20};
constexpr const char* kUserDataOk = "用户数据写入成功 %dms\n";
constexpr const char* kUserDataFailed = "用户数据写入失败 %dms\n";
constexpr const char* kDumpBegin = "读取EEPROM数据开始,总共256个,每行16个\n";
constexpr const char* kDumpLine =
    "%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X\n";
constexpr const char* kDumpEnd = "读取EEPROM数据结束\n";

// Where each EEPROM chunk tag lands in the read buffer.
struct Chunk {
  unsigned tag;
  std::size_t offset;
  std::size_t size;
};
// The tag comes from packet bytes 4-5. The regions follow each other without gaps, from offset 0
// up to 240 + 16 = 256.
constexpr Chunk kChunks[] = {{0x0000, 0, 48},   {0x0020, 48, 48},  {0x0040, 96, 48},
                             {0x0060, 144, 48}, {0x0080, 192, 48}, {0x0100, 240, 16}};
// Chunk data starts at byte 6, so a 48-byte chunk takes packet bytes 6 through 53.
constexpr std::size_t kChunkPayload = 6;

// Little-endian: bytes 0x34, 0x12 read as 0x1234; Le32 puts the second pair in the upper half.
unsigned Le16(const Packet& p, std::size_t at) { return p[at] | (p[at + 1] << 8U); }
unsigned Le32(const Packet& p, std::size_t at) { return Le16(p, at) | (Le16(p, at + 2) << 16U); }
// Big-endian, used only for the OK count: bytes 0x01, 0x02 read as 258.
unsigned Be16(const Packet& p, std::size_t at) { return (p[at] << 8U) | p[at + 1]; }

// Counters wrap rather than overflow; they never get near the limit in use.
int Add(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }
int Sub(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b)); }

// An effect with only a kind and a number; its text, bytes and values stay empty.
Effect Simple(EffectKind kind, int value = 0) { return Effect{kind, value, {}, {}, {}}; }

class Decoder {
 public:
  // The counters start from the caller's values and change only in this copy. Each change goes out
  // as a SetOkCount or SetNgCount effect, and later ops of the same row see it: for row 0x8B with
  // OK 5 and NG 2, OkUp emits SetOkCount 6 and Counters then prints a total of 8.
  Decoder(const DecoderInput& in, Effects& out)
      : m_in(in), m_p(*in.packet), m_out(out), m_ok(in.okCount), m_ng(in.ngCount) {}

  // Stops at the first End, so a row runs only the ops it lists, in table order, which is also the
  // order of its effects.
  void Run(const Row& row) {
    for (const Op op : row.ops) {
      if (op == End) break;
      Do(op, row);
    }
  }

 private:
  int Elapsed() const { return static_cast<int>(m_in.elapsedMs); }

  // Appends one Log effect formatted by the calibration helper.
  void Line(const char* format, auto... args) {
    cal::AppendLine(m_out, EffectKind::Log, format, args...);
  }

  // Picks packet fields by row.args. Nothing checks them against the format, so a row's text must
  // take exactly these arguments in this order.
  void RowLine(const Row& row) {
    const Packet& p = m_p;
    switch (row.args) {
      case Args::Elapsed:
        return Line(row.text, Elapsed());
      case Args::UidNum:
        return Line(row.text, Le32(p, 16), Le32(p, 20), Elapsed());
      case Args::Bytes6810:
        return Line(row.text, unsigned{p[6]}, unsigned{p[8]}, unsigned{p[10]}, Elapsed());
      case Args::Word6Bytes810:
        return Line(row.text, Le16(p, 6), unsigned{p[8]}, unsigned{p[10]}, Elapsed());
      case Args::Byte6:
        return Line(row.text, int{p[6]}, Elapsed());
      case Args::LengthTimes: {
        // An empty length has no number of times; it prints as 0 rather than dividing by zero.
        const unsigned length = Le16(p, 6);
        // Integer division: a length of 4 with bytes 8-9 holding 10 prints length 4 and times 2.
        const unsigned times = length == 0 ? 0 : Le16(p, 8) / length;
        return Line(row.text, static_cast<int>(length), static_cast<int>(times), Elapsed());
      }
      case Args::Length:
        return Line(row.text, static_cast<int>(Le16(p, 6)), Elapsed());
    }
  }

  void Emit(EffectKind kind, int value = 0) { m_out.push_back(Simple(kind, value)); }

  // Each op appends zero or more effects; the ops that depend on caller state may append nothing.
  void Do(Op op, const Row& row) {
    switch (op) {
      case End: return;
      case Log: return RowLine(row);
      case Reply: return Emit(EffectKind::Reply, row.value);
      case Beep: return Emit(EffectKind::Beep);
      case OkBeep: return Emit(EffectKind::OkBeep);
      case Enable: return Emit(EffectKind::Enable);
      case Fail: return Emit(EffectKind::Fail);
      case Pass: return Emit(EffectKind::Pass);
      case Progress: return Emit(EffectKind::Progress, row.value);
      case StepProgress:
        // Step progress appears only while the caller reports progressSteps; otherwise the row's
        // value is dropped.
        if (m_in.progressSteps) Emit(EffectKind::Progress, row.value);
        return;
      case LastStepProgress:
        // SetProgressSteps 0 is an instruction to the caller; this decoder reads progressSteps
        // only from m_in and keeps no such flag itself.
        if (m_in.progressSteps) {
          Emit(EffectKind::Progress, row.value);
          Emit(EffectKind::SetProgressSteps, 0);
        }
        return;
      case ProgressUnlessHw:
        // On the verified row 0x09 the progress value is skipped once a hardware version answer
        // has been seen.
        if (!m_in.hwVersionSeen) Emit(EffectKind::Progress, row.value);
        return;
      // The completion and failure rows turn step progress back on with value 1.
      case SetSteps: return Emit(EffectKind::SetProgressSteps, 1);
      case SetHwSeen: return Emit(EffectKind::SetHwVersionSeen);
      case InitReply:
        // Only chip models whose behaviour sets initAnswer get the chip-ready reply after the
        // initialised line.
        if (cal::BehaviourOf(m_in.chipModel).initAnswer) Emit(EffectKind::Reply, reply::kChipReady);
        return;
      // Address, expected and read words at bytes 6, 8 and 10, each little-endian.
      case VerifyDetail: return Line(kVerifyDetail, Le16(m_p, 6), Le16(m_p, 8), Le16(m_p, 10), Elapsed());
      case OkUp:
        m_ok = Add(m_ok, 1);
        return Emit(EffectKind::SetOkCount, m_ok);
      case NgUp:
        m_ng = Add(m_ng, 1);
        return Emit(EffectKind::SetNgCount, m_ng);
      case ZeroCounts:
        m_ok = m_ng = 0;
        Emit(EffectKind::SetOkCount, 0);
        return Emit(EffectKind::SetNgCount, 0);
      case OkFromW0:
        // Unlike other fields, this count is big-endian at bytes 4-5: bytes 0x01, 0x02 set the OK
        // count to 258, which the following Counters op prints beside the unchanged NG count.
        m_ok = static_cast<int>(Be16(m_p, 4));
        return Emit(EffectKind::SetOkCount, m_ok);
      // The total is the attempt count, not OK + NG: 10 attempts with 7 OK print a total of 10, OK
      // 7 and NG 3.
      case CountersOfAttempts: return Line(kCounters, m_in.attemptCount, m_ok, Sub(m_in.attemptCount, m_ok));
      case Counters: return Line(kCounters, Add(m_ok, m_ng), m_ok, m_ng);
      case OscOk: return cal::OscCalibrated(m_in, m_out);
      case OscFail: return cal::OscFailed(m_in, m_out);
      case SlowOk: return cal::SlowCalibrated(m_in, m_out);
      case SlowFail: return cal::SlowFailed(m_in, m_out);
      case VoltLow: return cal::VoltageLines(m_in, cal::VoltageReport::Low, m_out);
      case VoltHigh: return cal::VoltageLines(m_in, cal::VoltageReport::High, m_out);
      case VoltBandGap: return cal::VoltageLines(m_in, cal::VoltageReport::BandGapError, m_out);
      case VoltTrim: return cal::VoltageLines(m_in, cal::VoltageReport::TrimError, m_out);
      case BrownOut: return cal::BrownOut(m_in, m_out);
      case Check3A: return cal::PositionCheck(m_in, cal::PositionReport::Check3A, m_out);
      case Check1E: return cal::PositionCheck(m_in, cal::PositionReport::Check1E, m_out);
      case Check1F: return cal::PositionCheck(m_in, cal::PositionReport::Check1F, m_out);
      case Check20: return cal::PositionCheck(m_in, cal::PositionReport::Check20, m_out);
      case Version: return VersionLine();
      // Byte 3 equal to 1 means the write succeeded; any other value prints the failure line.
      case UserData: return Line(m_p[3] == 1 ? kUserDataOk : kUserDataFailed, Elapsed());
      case EepromChunk: return ChunkEffect();
      case EepromDump: return Dump();
      // Statistics are twelve 16-bit values from bytes 3-26, the test result 15 single bytes from
      // 3-17, and the detection result 6 bytes from 3-8.
      case StoreStats: return Store(EffectKind::StoreStatistics, 12, 2);
      case StoreTest: return Store(EffectKind::StoreTestResult, 15, 1);
      case StoreDetect: return Store(EffectKind::StoreDetectResult, 6, 1);
    }
  }

  void VersionLine() {
    // Compares the raw bytes at 12-15 with the expected ones; any difference prints the warning
    // naming the expected version.
    if (std::equal(kFirmwareVersionBytes.begin(), kFirmwareVersionBytes.end(), m_p.begin() + 12)) {
      return Line(kVersionRight);
    }
    Line(kVersionWrong, kFirmwareVersion);
  }

  void ChunkEffect() {
    // A tag with no entry in kChunks emits nothing; a match emits the chunk's bytes with its
    // buffer offset as the effect's number.
    const unsigned tag = Le16(m_p, 4);
    for (const Chunk& chunk : kChunks) {
      if (chunk.tag != tag) continue;
      const std::uint8_t* from = m_p.data() + kChunkPayload;
      m_out.push_back(Effect{EffectKind::EepromChunk, static_cast<int>(chunk.offset), {},
                             std::vector<std::uint8_t>(from, from + chunk.size), {}});
      return;
    }
  }

  void Dump() {
    static constexpr EepromBytes kBlank{};
    // Without EEPROM contents the dump prints a buffer of zero bytes instead.
    const EepromBytes& e = m_in.eeprom != nullptr ? *m_in.eeprom : kBlank;
    // Dump lines are PlainLog effects; StepOf still joins them into the step text.
    cal::AppendLine(m_out, EffectKind::PlainLog, kDumpBegin);
    // Each printed line takes 16 bytes, so the buffer's size must be a multiple of 16.
    for (std::size_t r = 0; r < e.size(); r += 16) {
      cal::AppendLine(m_out, EffectKind::PlainLog, kDumpLine, e[r], e[r + 1], e[r + 2], e[r + 3], e[r + 4],
                      e[r + 5], e[r + 6], e[r + 7], e[r + 8], e[r + 9], e[r + 10], e[r + 11], e[r + 12],
                      e[r + 13], e[r + 14], e[r + 15]);
    }
    cal::AppendLine(m_out, EffectKind::PlainLog, kDumpEnd);
  }

  // `count` values from byte 3 on, each `width` bytes (two: little-endian).
  void Store(EffectKind kind, std::size_t count, std::size_t width) {
    Effect effect = Simple(kind);
    effect.values.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      // Positions step by width: with width 2, value 0 is bytes 3-4 and value 1 is bytes 5-6.
      const std::size_t at = 3 + width * k;
      effect.values.push_back(static_cast<int>(width == 2 ? Le16(m_p, at) : m_p[at]));
    }
    m_out.push_back(std::move(effect));
  }

  const DecoderInput& m_in;
  const Packet& m_p;
  Effects& m_out;
  int m_ok;
  int m_ng;
};

const Row& RowOf(std::uint8_t status) {
  const std::uint8_t index = kRowIndex[status];
  return index == kNoRow ? kUnknown : kRows[index];
}

// The step of a packet whose other effects are `effects`: their lines, and whether they fail the chip.
StepEvent StepOf(std::uint8_t status, const Row& row, const Effects& effects) {
  // Firmware version, UID and count start empty; DecodeStatus fills them in afterwards.
  StepEvent step{status, {}, row.gloss, false, false, std::nullopt, std::nullopt, std::nullopt};
  bool first = true;
  for (const Effect& e : effects) {
    // Any Fail or Pass effect marks the step, wherever it falls in the list.
    if (e.kind == EffectKind::Fail) step.failure = true;
    if (e.kind == EffectKind::Pass) step.pass = true;
    if (e.kind != EffectKind::Log && e.kind != EffectKind::PlainLog) continue;
    if (!first) step.text += '\n';
    first = false;
    std::string_view line = e.text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    step.text += line;
  }
  return step;
}

}  // namespace

namespace {

// Whether the packet's row does `op`, so these answers are read from the same table as the log.
bool RowDoes(const Packet& packet, Op op) {
  // Byte 0 must be the header and byte 2 is the status; an unknown code answers false even though
  // kUnknown has ops of its own.
  if (packet[0] != kPacketHeader) return false;
  const std::uint8_t index = kRowIndex[packet[2]];
  if (index == kNoRow) return false;
  const auto& ops = kRows[index].ops;
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

}  // namespace

std::optional<std::uint32_t> FirmwareVersionOf(const Packet& packet) {
  if (!RowDoes(packet, Version)) return std::nullopt;
  // Only rows with the Version op, code 0x1B and its alias 0x66, yield a version, read as two
  // little-endian halves, bytes 12-13 high and 14-15 low.
  return Le16(packet, 12) << 16U | Le16(packet, 14);
}

bool IsHardwareVersionAnswer(const Packet& packet) { return RowDoes(packet, SetHwSeen); }

Effects DecodeStatus(const DecoderInput& input) {
  Effects out;
  // A null packet or one without the header yields no effects at all, not even a Step.
  if (input.packet == nullptr || (*input.packet)[0] != kPacketHeader) return out;
  const std::uint8_t status = (*input.packet)[2];
  const Row& row = RowOf(status);
  out.reserve(8);
  Decoder(input, out).Run(row);
  // Built after Run so it sees every emitted effect; the Step effect is appended last and is not
  // part of its own summary.
  StepEvent step = StepOf(status, row, out);
  step.firmwareVersion = FirmwareVersionOf(*input.packet);
  // Only the download rows carry a UID and count, at bytes 16 and 20.
  if (row.args == Args::UidNum) {
    step.reportedUid = Le32(*input.packet, 16);
    step.reportedCount = Le32(*input.packet, 20);
  }
  out.push_back(Effect{EffectKind::Step, 0, {}, {}, {}, std::move(step)});
  return out;
}

// Codes come out in ascending order, aliases included and unknown codes left out.
std::vector<std::uint8_t> KnownStatusCodes() {
  std::vector<std::uint8_t> codes;
  for (std::size_t code = 0; code < kRowIndex.size(); ++code) {
    if (kRowIndex[code] != kNoRow) codes.push_back(static_cast<std::uint8_t>(code));
  }
  return codes;
}

// Codes without a row give the unknown-status gloss.
std::string_view StatusGloss(std::uint8_t status) { return RowOf(status).gloss; }

}  // namespace torvex::link
