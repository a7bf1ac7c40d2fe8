/*
 * Tests DecodeStatus, which turns one status packet and the job's counters and settings into an
 * ordered list of effects: log lines, replies, beeps, progress, counter updates, stored result
 * blocks, and closing step and calibration events. A table of rows builds each packet from zeros
 * or a byte pattern, lays chosen bytes over it, and sets the header and the status code in byte 2.
 * It then compares the decoded effects with the expected ones once the events are removed. Later
 * tests check the events on their own, that every other byte value decodes as an unknown status,
 * the EEPROM dump, the two version readers, and that the behaviour table and the chip catalog name
 * the same models.
 */
#include "link/status_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "chips/catalog.h"
#include "link/calibration.h"

namespace torvex::link {

// Readable failures: one effect per line.
void PrintTo(const Effect& e, std::ostream* os) {
  *os << "{kind " << static_cast<int>(e.kind) << ", value " << e.value;
  if (!e.text.empty()) {
    *os << ", \"";
    // Each newline becomes a backslash followed by n, so log texts, most of which end in a
    // newline, cannot break the one-line layout.
    for (const char ch : e.text) *os << (ch == '\n' ? std::string("\\n") : std::string(1, ch));
    *os << "\"";
  }
  // Raw bytes are summed up by their count only, while the values list, such as stored statistics
  // words, is printed in full.
  if (!e.bytes.empty()) *os << ", " << e.bytes.size() << " bytes";
  for (const int v : e.values) *os << ", " << v;
  // Only the two event alternatives these tests inspect are printed; a calibration event shows its
  // numbers and adds the word failed when ok is false.
  if (const auto* c = std::get_if<CalibrationEvent>(&e.event)) {
    *os << ", " << c->kind << " trim " << c->trimCode << ", " << c->measured << " vs " << c->reference << " "
        << c->unit << ", " << c->deviation << "%" << (c->ok ? "" : ", failed");
  }
  // int{} widens the status byte so it prints as a number rather than as a character.
  if (const auto* step = std::get_if<StepEvent>(&e.event)) {
    *os << ", step " << int{step->status} << " \"" << step->gloss << "\"" << (step->failure ? ", failure" : "");
  }
  *os << "}\n";
}

// gtest finds this overload by argument-dependent lookup when an EXPECT_EQ on two StepEvent values
// fails, as in StepOfAPassAFailAndAnUnknownCode; it shows the raw text beside the gloss.
void PrintTo(const StepEvent& step, std::ostream* os) {
  *os << "{status " << int{step.status} << ", \"" << step.text << "\", \"" << step.gloss << "\""
      << (step.failure ? ", failure" : "") << "}";
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// L builds a Log effect and Plain a PlainLog one; only the EEPROM dump expects the plain kind.
Effect L(std::string text) { return {EffectKind::Log, 0, std::move(text), {}, {}}; }
Effect Plain(std::string text) { return {EffectKind::PlainLog, 0, std::move(text), {}, {}}; }
// The value field carries the number for the builders below, so P(60) is a progress effect at 60
// and Ok(2) sets the OK count to 2.
Effect Of(EffectKind kind, int value = 0) { return {kind, value, {}, {}, {}}; }
// Rows show the reply values in use: 6 for most chip errors, 3 for the flash rows, 0x0C for the
// MTP and OTP stage rows, 4 for calibration done and for the answering chips at 0x00.
Effect R(int value) { return Of(EffectKind::Reply, value); }
Effect P(int position) { return Of(EffectKind::Progress, position); }
// Carries the new progress-steps setting: 0x77 sends Steps(0) after its last position when steps
// are on, and the end-of-job codes send Steps(1).
Effect Steps(int on) { return Of(EffectKind::SetProgressSteps, on); }
Effect Ok(int n) { return Of(EffectKind::SetOkCount, n); }
Effect Ng(int n) { return Of(EffectKind::SetNgCount, n); }
// Value-less effects shared by every row; kFail in a row's expected list is also what
// EveryPacketEndsWithItsStep reads as a failing step.
const Effect kBeep = Of(EffectKind::Beep);
const Effect kOkBeep = Of(EffectKind::OkBeep);
const Effect kEnable = Of(EffectKind::Enable);
const Effect kFail = Of(EffectKind::Fail);
const Effect kPass = Of(EffectKind::Pass);
// 0xFF emits this before its log line, the only row where a non-log effect leads.
const Effect kHwSeen = Of(EffectKind::SetHwVersionSeen);

// A packet whose bytes from 3 on are all different, so a field read from the wrong offset,
// width or byte order shows.
Bytes Pattern() {
  // Bytes 0 to 2 stay zero; Decode overwrites byte 0 with the header and byte 2 with the status,
  // so the pattern only needs to fill the fields from byte 3 on.
  Bytes p(kPacketSize);
  // Byte i holds i*7+1 modulo 256, so byte 3 is 22 and byte 4 is 29; a decoder reading byte 4
  // where byte 3 was meant gets a visibly different value.
  for (std::size_t i = 3; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return p;
}
// Copies count bytes starting at from out of a fresh pattern; from plus count must stay within
// kPacketSize.
Bytes PatternSlice(std::size_t from, std::size_t count) {
  const Bytes p = Pattern();
  return Bytes(p.begin() + static_cast<std::ptrdiff_t>(from), p.begin() + static_cast<std::ptrdiff_t>(from + count));
}
// The chunk's data always starts at byte 6 of the pattern; offset is where it lands in the
// 256-byte EEPROM buffer, and every chunk holds 48 bytes except the last, which holds 16, since 5
// × 48 + 16 = 256. A tag such as 0x0001 that names no place gives no effect at all.
Effect Chunk(int offset, std::size_t size) { return {EffectKind::EepromChunk, offset, {}, PatternSlice(6, size), {}}; }
// Builds the expected stored block from the same pattern Decode starts from: count fields packed
// from byte 3, each width bytes wide.
Effect Store(EffectKind kind, std::size_t count, std::size_t width) {
  const Bytes p = Pattern();
  Effect e = Of(kind);
  for (std::size_t k = 0; k < count; ++k) {
    // Fields sit back to back, so with width 2 the twelfth statistics word reads bytes 25 and 26,
    // and the fifteen one-byte test results end at byte 17.
    const std::size_t at = 3 + width * k;
    // Bytes 3 and 4 of the pattern, 22 and 29, give 29 × 256 + 22 = 7446 for the first statistics
    // word.
    e.values.push_back(width == 2 ? p[at] | (p[at + 1] << 8) : p[at]);  // little-endian words
  }
  return e;
}

// Decoder state a row can vary; the defaults are the state most rows run under.
struct In {
  // With steps on, some statuses add a progress position after their line, such as P(60) for blank
  // OK at 0x05, P(20) for the ID check and P(40) for the fast oscillator.
  bool steps = false;
  // With the hardware version already seen, the verify OK at 0x09 leaves out its P(100).
  bool hwSeen = false;
  // The verify OK at 0x09 prints this as the total and derives NG from it: 3 presses with 1
  // earlier OK give OK 2 and NG 3 − 2 = 1.
  int attempts = 0;
  // The end-of-job codes 0x8B to 0x8E add OK and NG for the total and ignore the press count: OK 4
  // and NG 2 with 9 presses give OK 5 and total 5 + 2 = 7, or NG 3 and total 4 + 3 = 7 after 0x8E.
  int ok = 0;
  // 0xFE takes its OK count from bytes 4-5, low byte first, and adds this NG: 0x0201 = 258 plus 3
  // prints a total of 261.
  int ng = 0;
  // Target index for the T and C fast-oscillator schemes: 5 aims at 16 MHz, 3 at 12 MHz and 0 at 8
  // MHz, while 9 or −1 leave no target and the delta prints as ---.
  int freqIndex = 5;
  // K2 models compare bits 8-10 of this word with the chip position: 0x03FF gives image position 3
  // against chip position 2 from byte 11 = 0xFA, a different position; 0xFFFF is the value for
  // rows that do not care.
  std::uint16_t word2010 = 0xFFFF;
  // M6A2 compares bytes 8-9, low byte first, with this word, both masked with 0x7FFF: bytes 34 92
  // give 0x1234, and so does 0x9234, so the position counts as the same one.
  std::uint16_t word800C = 0xFFFF;
  bool pattern = false;  // start from Pattern() instead of zeros
  // Any other header makes the decoder ignore the packet, as the wrong-header row shows by
  // expecting no effects at all.
  std::uint8_t header = kPacketHeader;
};

// One row of the table: a packet built from chip, bytes and in, decoded once for each code in
// codes.
struct Case {
  // Label used only in failure traces.
  std::string_view what;
  std::vector<int> codes;  // each must give `want`
  // Model code that decides which per-chip replies and reports appear, such as the reply 4 at 0x00
  // or which oscillator scheme prints.
  std::string_view chip = "K2B4";
  // Laid over the base fill before the header and status are written, so an entry at offset 0 or 2
  // would be overwritten.
  std::vector<std::pair<std::size_t, Bytes>> bytes = {};  // written at these offsets
  In in = {};
  // Effects expected once Step and Calibration events are removed; an empty list means the code
  // must produce nothing else.
  std::vector<Effect> want = {};
};

// Byte 3 trim, bytes 4-5 count.
std::vector<std::pair<std::size_t, Bytes>> Trim(std::uint8_t trim, std::uint8_t hi, std::uint8_t lo) {
  // Trim(0x5A, 0x13, 0x88) gives trim 0x5A and count 0x1388 = 5000, high byte first; at 3200 Hz a
  // count, scheme T reads 16 MHz. Schemes W and S1 keep the two high bits of byte 4 apart:
  // Trim(0x80, 0xDF, 0x40) gives count 0x1F40 = 8000 and trim 0x80 × 4 + 3 = 0x203.
  return {{3, {trim, hi, lo}}};
}
// Pos(0xFA) gives chip position 0xFA & 7 = 2, which matches word 0x2010 = 0xFAFF, whose bits 8-10
// are also 2.
std::vector<std::pair<std::size_t, Bytes>> Pos(std::uint8_t byte11) { return {{11, {byte11}}}; }

// "%dms" prints the elapsed time, 7 ms in every case.
const std::vector<Case>& Cases() {
  // Built once on first call and shared by the tests below; each row lists what, codes, chip,
  // bytes, in, want in that order. Worked rows: W and D read 8000 counts as 16 MHz and 10000 as
  // 128000 / 10000 = 12.8 MHz, a 20% delta; S1 reads 1000 counts as 256 kHz, S5 reads 40 as 100
  // kHz, 28 below 128 or 21.875%; voltage counts are millivolts, 0x0514 = 1300 giving 1.3 V,
  // 39.5349% under 2.15 V. The W success line pads the trim to three digits, 0x008, while the
  // failure line pads it to two, 0x0a.
  static const std::vector<Case> cases = {
      // Plain rows and their aliases.
      {"init, no answer", {0x00, 0x68}, "K2B4", {}, {}, {L("芯片初始化成功! 7ms\n")}},
      {"init, answering chip", {0x00, 0x68}, "Q4T23", {}, {}, {L("芯片初始化成功! 7ms\n"), R(4)}},
      {"init, M6D9 answers", {0x00}, "M6D9", {}, {}, {L("芯片初始化成功! 7ms\n"), R(4)}},
      {"init, Q4TZ9X does not", {0x00}, "Q4TZ9X", {}, {}, {L("芯片初始化成功! 7ms\n")}},
      {"chip id", {0x01, 0x65}, "K2B4", {}, {}, {R(6), L("芯片ID错误! 7ms\n"), kBeep, kEnable, kFail}},
      {"chip io", {0x02}, "K2B4", {}, {}, {R(6), L("芯片IO错误! 7ms\n"), kBeep, kEnable, kFail}},
      {"chip otp", {0x03}, "K2B4", {}, {}, {L("芯片OTP错误! 7ms\n"), kBeep, kEnable, kFail}},
      {"blank error", {0x04, 0x70}, "K2B4", {}, {}, {L("芯片Blank检测错误! 7ms \n"), kBeep, kEnable, kFail}},
      {"blank ok, steps", {0x05, 0x6F}, "K2B4", {}, {.steps = true}, {L("芯片Blank检测成功! 7ms\n"), P(60)}},
      {"blank ok", {0x05, 0x6F}, "K2B4", {}, {}, {L("芯片Blank检测成功! 7ms\n")}},
      {"program error", {0x06}, "K2B4", {}, {}, {L("芯片编程错误! 7ms\n"), kBeep, kEnable, kFail}},
      {"program ok", {0x07}, "K2B4", {}, {}, {L("芯片编程成功! 7ms\n")}},
      {"verify error",
       {0x08},
       "K2B4",
       {{6, {0x34, 0x12, 0xAB, 0x00, 0xEF, 0xBE}}},
       {},
       {L("芯片校验错误! 7ms\n"), kBeep, kEnable, L("芯片校验错误! adr=1234,org=  ab,rd=beef, 7ms\n"), kFail}},
      {"verify ok: three presses, one earlier success",
       {0x09},
       "K2B4",
       {},
       {.attempts = 3, .ok = 1},
       {L("芯片校验成功! 7ms\n"), Ok(2), L("总次数:3,OK:2,NG:1"), kOkBeep, P(100), kEnable, kPass}},
      {"verify ok after the hardware version",
       {0x09},
       "K2B4",
       {},
       {.hwSeen = true, .attempts = 1},
       {L("芯片校验成功! 7ms\n"), Ok(1), L("总次数:1,OK:1,NG:0"), kOkBeep, kEnable, kPass}},
      {"flash erase", {0x0A, 0x7D}, "K2B4", {}, {}, {L("FLASH擦除错误! 7ms\n"), kBeep, kEnable, R(3)}},
      {"flash program", {0x0B, 0x7E}, "K2B4", {}, {}, {L("FLASH编程错误! 7ms\n"), kBeep, kEnable, R(3)}},
      {"flash verify", {0x0C, 0x7F}, "K2B4", {}, {}, {L("FLASH校验错误! 7ms\n"), kEnable, R(3)}},
      {"flash ok", {0x0D, 0x80}, "K2B4", {}, {}, {L("FLASH编程成功! 7ms\n"), R(1)}},
      {"offline checksum", {0x0E, 0x81}, "K2B4", {}, {}, {L("脱机烧录FLASH校验和错误! 7ms\n"), kBeep, kEnable, R(3)}},
      {"offline key ok",
       {0x0F, 0x82},
       "K2B4",
       {{16, {0x78, 0x56, 0x34, 0x12, 0x0A, 0, 0, 0}}},
       {},
       {L("脱机烧录按键下载成功,uid=12345678,num=0000000a! 7ms\n"), kEnable, kPass}},
      {"offline key failed",
       {0x10, 0x83},
       "K2B4",
       {{16, {0x78, 0x56, 0x34, 0x12, 0x0A, 0, 0, 0}}},
       {},
       {L("脱机烧录按键下载失败,uid=12345678,num=0000000a! 7ms\n"), kEnable, kFail}},
      {"otp mode", {0x11, 0x84}, "K2B4", {}, {}, {L("OTP 模式进入成功! 7ms\n")}},
      {"register mode", {0x12, 0x85}, "K2B4", {}, {}, {R(6), L("寄存器模式进入失败! 7ms\n"), kBeep, kEnable, kFail}},
      {"init failed", {0x15, 0x69}, "K2B4", {}, {}, {R(6), L("芯片初始化失败! 7ms\n"), kBeep, kEnable, kFail}},
      {"init ok (0x16)", {0x16}, "Q4T23", {}, {}, {L("芯片初始化成功! 7ms\n")}},
      {"init written", {0x17}, "K2B4", {}, {}, {L("芯片初始化写入成功! 7ms\n")}},
      {"firmware version right", {0x1B, 0x66}, "K2B4", {{12, {0xC0, 0xAD, 0x15, 0x20}}}, {}, {L("固件版本正确!\n")}},
      {"firmware version in the other byte order",
       {0x1B, 0x66},
       "K2B4",
       {{12, {0x20, 0x15, 0xC0, 0xAD}}},
       {},
       {L("固件版本错误, 请下载adc02015版本，否则会出现烧录后芯片不能使用!\n")}},
      {"K2B4 id", {0x1C}, "K2B4", {}, {}, {R(6), L("K2B4 ID 错误! 7ms\n"), kEnable, kFail}},
      {"configuration mismatch",
       {0x1D, 0x6A},
       "K2B4",
       {},
       {},
       {R(6), L("程序配置字信息与烧录芯片配置信息不一致，不能烧录！7ms\n"), kEnable, kFail}},
      {"512-byte mode", {0x21}, "K2B4", {}, {}, {L("芯片目前不支持512字节烧录模式！7ms\n"), kEnable, kFail}},
      {"init error", {0x22}, "K2B4", {}, {}, {R(6), L("芯片初始化错误！7ms\n"), kEnable, kFail}},
      {"init ok (0x23)", {0x23}, "K2B4", {}, {}, {L("芯片初始化成功！7ms\n")}},
      {"checksum", {0x24}, "K2B4", {}, {}, {L("芯片校验和错误！7ms\n"), kEnable, kFail}},
      {"blank chip", {0x25}, "K2B4", {}, {}, {L("芯片是空片，OTP_KMODE请选0！7ms\n"), kEnable, kFail}},
      {"error 38", {0x26}, "K2B4", {}, {}, {L("ERROR_38！7ms\n"), kEnable, kFail}},
      {"error 39", {0x27}, "K2B4", {}, {}, {L("ERROR_39！7ms\n"), kEnable, kFail}},
      {"register write",
       {0x2A, 0x98},
       "K2B4",
       {{6, {0x1F, 0xEE, 0xA5, 0xEE, 0x5A, 0xEE}}},
       {},
       {R(6), L("regw addr=0x1f,we=a5,re=5a,7ms\n"), kEnable, kFail}},
      {"register read",
       {0x2B, 0x99},
       "K2B4",
       {{6, {0x1F, 0xEE, 0xA5, 0xEE, 0x5A, 0xEE}}},
       {},
       {R(6), L("regr addr=0x1f,gd=a5,rd=5a,7ms\n"), kEnable, kFail}},
      {"pad pass", {0x2C, 0x9A}, "K2B4", {}, {}, {L("PAD TEST PASS 7ms\n")}},
      {"sram",
       {0x2D, 0x9B},
       "K2B4",
       {{6, {0x34, 0x12, 0xA5, 0xEE, 0x5A, 0xEE}}},
       {},
       {R(6), L("sram addr=0x1234,gd=a5,rd=5a,7ms\n"), kEnable, kFail}},
      {"sram pass", {0x2E, 0x9C}, "K2B4", {}, {}, {L("SRAM TEST PASS 7ms\n")}},
      {"otp pass", {0x2F, 0x9D}, "K2B4", {}, {}, {L("OTP TEST PASS 7ms\n")}},
      {"ee error",
       {0x31, 0x9F},
       "K2B4",
       {{6, {0x1F, 0xEE, 0xA5, 0xEE, 0x5A, 0xEE}}},
       {},
       {R(6), L("EE ERROR: regr addr=0x1f,gd=a5,rd=5a,7ms\n"), kEnable, kFail}},
      {"ee pass", {0x32, 0xA0}, "K2B4", {}, {}, {L("EE TEST PASS 7ms\n")}},
      {"mcu test error", {0x35, 0xA1}, "K2B4", {{6, {200, 1}}}, {}, {L("MCU TEST ERROR NUMBER=200,7ms\n"), kEnable, kFail}},
      {"mcu test good", {0x36, 0xA2}, "K2B4", {}, {}, {L("MCU TEST GOOD 7ms\n")}},
      {"mcu cp error", {0x37, 0xA3}, "K2B4", {{6, {200, 1}}}, {}, {L("MCU CP ERROR NUMBER=200,7ms\n"), kEnable, kFail}},
      {"mcu cp good", {0x38, 0xA4}, "K2B4", {}, {}, {L("MCU CP GOOD 7ms\n")}},
      {"length and times", {0x3B}, "K2B4", {{6, {0x00, 0x01, 0x80, 0x0A}}}, {}, {L("length=256, times=10! 7ms\n")}},
      {"length 0 has no times", {0x3B}, "K2B4", {{6, {0x00, 0x00, 0x80, 0x0A}}}, {}, {L("length=0, times=0! 7ms\n")}},
      {"space full", {0x3C}, "K2B4", {{6, {0x00, 0x02}}}, {}, {L("length=512 空间写满，无法写入! 7ms\n")}},
      {"programming verified", {0x3F}, "K2B4", {}, {}, {R(0x0A), L("烧录校验成功， 7ms\n")}},
      {"mtp mode", {0x40}, "K2B4", {}, {}, {R(0x0C), L("MTP_MODE失败， 7ms\n"), kBeep, kEnable, kFail}},
      {"mtp write", {0x41}, "K2B4", {}, {}, {R(0x0C), L("MTP_WRITE失败， 7ms\n"), kBeep, kEnable, kFail}},
      {"mtp crc", {0x42}, "K2B4", {}, {}, {R(0x0C), L("MTP_CRC失败， 7ms\n"), kBeep, kEnable, kFail}},
      {"page crc", {0x43}, "K2B4", {}, {}, {R(0x0C), L("PAGE_CRC失败， 7ms\n"), kBeep, kEnable, kFail}},
      {"otp mode stage", {0x44}, "K2B4", {}, {}, {R(0x0C), L("OTP_MODE失败， 7ms\n"), kBeep, kEnable, kFail}},
      {"otp write", {0x45}, "K2B4", {}, {}, {R(0x0C), L("OTP_WRITE失败， 7ms\n"), kBeep, kEnable, kFail}},
      {"otp crc", {0x46}, "K2B4", {}, {}, {R(0x0C), L("OTP_CRC失败， 7ms\n"), kBeep, kEnable, kFail}},
      {"calibration done", {0x47, 0x8A}, "K2B4", {}, {}, {R(4), L("芯片校准完成， 7ms\n")}},
      {"hex checksum rejected", {0x48, 0xA5}, "K2B4", {}, {}, {L("HEX校验和错误! 7ms\n"), kBeep, kEnable, R(0x0F)}},
      {"hex checksum accepted", {0x49, 0xA6}, "K2B4", {}, {}, {L("HEX校验OK! 7ms\n"), kBeep, kEnable, R(0x0D)}},
      {"id right, steps", {0x64}, "K2B4", {}, {.steps = true}, {L("芯片ID正确 7ms\n"), P(20)}},
      {"id right", {0x64}, "K2B4", {}, {}, {L("芯片ID正确 7ms\n")}},
      {"model mismatch", {0x67}, "K2B4", {}, {}, {L("选择的型号与固件不匹配 7ms\n")}},
      {"main written", {0x71}, "K2B4", {}, {}, {L("芯片主区写入成功 7ms\n")}},
      {"main write failed", {0x72}, "K2B4", {}, {}, {L("芯片主区写入失败 7ms\n")}},
      {"main verified, steps", {0x73}, "K2B4", {}, {.steps = true}, {L("芯片主区校验成功 7ms\n"), P(60)}},
      {"main verified", {0x73}, "K2B4", {}, {}, {L("芯片主区校验成功 7ms\n")}},
      {"main verify failed", {0x74}, "K2B4", {}, {}, {L("芯片主区校验失败 7ms\n")}},
      {"config written", {0x75}, "K2B4", {}, {}, {L("芯片配置区写入成功 7ms\n")}},
      {"config write failed", {0x76}, "K2B4", {}, {}, {L("芯片配置区写入失败 7ms\n")}},
      {"config verified, steps: last step", {0x77}, "K2B4", {}, {.steps = true}, {L("芯片配置区校验成功 7ms\n"), P(80), Steps(0)}},
      {"config verified", {0x77}, "K2B4", {}, {}, {L("芯片配置区校验成功 7ms\n")}},
      {"config verify failed", {0x78}, "K2B4", {}, {}, {L("芯片配置区校验失败 7ms\n")}},
      {"user hex written", {0x79}, "K2B4", {}, {}, {L("用户HEX数据写入成功 7ms\n")}},
      {"user hex write failed", {0x7A}, "K2B4", {}, {}, {L("用户HEX数据写入失败，请确认该区域为空，方可写入 7ms\n")}},
      {"user hex verified", {0x7B}, "K2B4", {}, {}, {L("用户HEX数据校验成功 7ms\n")}},
      {"user hex verify failed", {0x7C}, "K2B4", {}, {}, {L("用户HEX数据校验失败 7ms\n")}},
      {"programming done",
       {0x8B},
       "K2B4",
       {},
       {.attempts = 9, .ok = 4, .ng = 2},
       {L("芯片烧录完成 7ms\n"), Ok(5), L("总次数:7,OK:5,NG:2"), kOkBeep, kEnable, P(100), Steps(1), kPass}},
      {"test done",
       {0x8C},
       "K2B4",
       {},
       {.attempts = 9, .ok = 4, .ng = 2},
       {L("芯片测试完成 7ms\n"), Ok(5), L("总次数:7,OK:5,NG:2"), P(100), Steps(1)}},
      {"read done",
       {0x8D},
       "K2B4",
       {},
       {.attempts = 9, .ok = 4, .ng = 2},
       {L("芯片读取完成 7ms\n"), Ok(5), L("总次数:7,OK:5,NG:2"), P(100), Steps(1)}},
      {"programming failed",
       {0x8E},
       "K2B4",
       {},
       {.attempts = 9, .ok = 4, .ng = 2},
       {L("芯片烧录失败 7ms\n"), Ng(3), Steps(1), L("总次数:7,OK:4,NG:3")}},
      {"voltage difference", {0x8F}, "K2B4", {}, {}, {L("电压差异过大，请重新测量CHIP VCC电压并执行写入操作 7ms\n")}},
      {"vcc stored", {0x90}, "K2B4", {}, {}, {L("测量芯片VCC电压存储成功 7ms\n")}},
      {"vcc store failed", {0x91}, "K2B4", {}, {}, {L("测量芯片VCC电压存储失败 7ms\n")}},
      {"counts erasing", {0x92}, "K2B4", {}, {}, {L("烧录计数擦除中 7ms\n")}},
      {"counts cleared, presses kept",
       {0x93},
       "K2B4",
       {},
       {.attempts = 9, .ok = 4, .ng = 2},
       {L("烧录计数已清零 7ms\n"), Ok(0), Ng(0)}},
      {"user data written", {0xFA}, "K2B4", {{3, {1}}}, {}, {L("用户数据写入成功 7ms\n")}},
      {"user data failed", {0xFA}, "K2B4", {{3, {2}}}, {}, {L("用户数据写入失败 7ms\n")}},
      {"ok count from the programmer",
       {0xFE},
       "K2B4",
       {{4, {0x01, 0x02}}},
       {.attempts = 9, .ok = 4, .ng = 3},
       {Ok(258), L("总次数:261,OK:258,NG:3")}},
      {"hardware version", {0xFF}, "K2B4", {}, {}, {kHwSeen, L("硬件版本返回成功 7ms\n")}},
      {"unlisted codes",
       {0x18, 0x19, 0x1A, 0x39, 0x4A, 0x63, 0xA9, 0xF9},
       "K2B4",
       {},
       {},
       {L("USB信息返回错误! 7ms\n"), kEnable, kFail}},
      {"wrong header", {0x00, 0x09, 0xFF, 0x18}, "K2B4", {}, {.header = 0x23}, {}},

      // Result blocks and the EEPROM read.
      {"statistics", {0xFB}, "K2B4", {}, {.pattern = true}, {Store(EffectKind::StoreStatistics, 12, 2)}},
      {"test result", {0xFC}, "K2B4", {}, {.pattern = true}, {Store(EffectKind::StoreTestResult, 15, 1)}},
      {"detect result", {0xFD}, "K2B4", {}, {.pattern = true}, {Store(EffectKind::StoreDetectResult, 6, 1)}},
      {"chunk 0x0000", {0xA7}, "K2B4", {{4, {0x00, 0x00}}}, {.pattern = true}, {Chunk(0, 48)}},
      {"chunk 0x0020", {0xA7}, "K2B4", {{4, {0x20, 0x00}}}, {.pattern = true}, {Chunk(48, 48)}},
      {"chunk 0x0040", {0xA7}, "K2B4", {{4, {0x40, 0x00}}}, {.pattern = true}, {Chunk(96, 48)}},
      {"chunk 0x0060", {0xA7}, "K2B4", {{4, {0x60, 0x00}}}, {.pattern = true}, {Chunk(144, 48)}},
      {"chunk 0x0080", {0xA7}, "K2B4", {{4, {0x80, 0x00}}}, {.pattern = true}, {Chunk(192, 48)}},
      {"chunk 0x0100, the short last one", {0xA7}, "K2B4", {{4, {0x00, 0x01}}}, {.pattern = true}, {Chunk(240, 16)}},
      {"chunk with a tag of no place", {0xA7}, "K2B4", {{4, {0x01, 0x00}}}, {.pattern = true}, {}},

      // Fast oscillator, by scheme.
      {"T: index 5, count 5000, steps",
       {0x13, 0x86},
       "K2B4",
       Trim(0x5A, 0x13, 0x88),
       {.steps = true},
       {L("OSC 校准成功!  OSC=0x5a, 7ms\n"), L("OSC FREQ=16.0000MHz, delta=0.0000%"), P(40)}},
      {"T: index 0 targets 8 MHz",
       {0x13},
       "K2C7",
       Trim(0x5A, 0x13, 0x88),
       {.freqIndex = 0},
       {L("OSC 校准成功!  OSC=0x5a, 7ms\n"), L("OSC FREQ=16.0000MHz, delta=100.0000%")}},
      {"T: index out of range has no target",
       {0x13},
       "K2B4",
       Trim(0x5A, 0x13, 0x88),
       {.freqIndex = 9},
       {L("OSC 校准成功!  OSC=0x5a, 7ms\n"), L("OSC FREQ=16.0000MHz, delta=---%")}},
      {"T: negative index has no target",
       {0x13},
       "K2B4",
       Trim(0x5A, 0x13, 0x88),
       {.freqIndex = -1},
       {L("OSC 校准成功!  OSC=0x5a, 7ms\n"), L("OSC FREQ=16.0000MHz, delta=---%")}},
      {"T: count 0 divides nothing",
       {0x13},
       "K2B4",
       Trim(0x5A, 0, 0),
       {},
       {L("OSC 校准成功!  OSC=0x5a, 7ms\n"), L("OSC FREQ=0.0000MHz, delta=100.0000%")}},
      {"T failed",
       {0x14, 0x87},
       "K2B4",
       Trim(0x5A, 0x13, 0x88),
       {},
       {R(6), L("OSC 校准失败! OSC=0x5a, 7ms\n"), L("OSC FREQ=16.0000MHz, delta=0.0000%"), kBeep, kEnable, kFail}},
      {"W: trim10 0x203, count 8000 under the two high bits",
       {0x13, 0x86},
       "K2D3",
       Trim(0x80, 0xDF, 0x40),
       {},
       {L("OSC 校准成功!  OSC=0x203, 7ms\n"), L("OSC FREQ=16.0000MHz, delta=0.0000%")}},
      {"W: count 0",
       {0x13},
       "P8J03",
       Trim(0x80, 0xC0, 0x00),
       {},
       {L("OSC 校准成功!  OSC=0x203, 7ms\n"), L("OSC FREQ=---MHz, delta=---%")}},
      {"W: count 10000, variant of N3W14",
       {0x13},
       "N3W14V2",
       Trim(0x02, 0x27, 0x10),
       {},
       {L("OSC 校准成功!  OSC=0x008, 7ms\n"), L("OSC FREQ=12.8000MHz, delta=20.0000%")}},
      {"W failed: trim10 in two digits",
       {0x14, 0x87},
       "K2E8",
       Trim(0x02, 0x9F, 0x40),
       {},
       {R(6), L("OSC 校准失败! OSC=0x0a, 7ms\n"), L("OSC FREQ=16.0000MHz, delta=0.0000%"), kBeep, kEnable, kFail}},
      {"W failed: trim10 of three digits",
       {0x87},
       "P8J06",
       Trim(0x80, 0xDF, 0x40),
       {},
       {R(6), L("OSC 校准失败! OSC=0x203, 7ms\n"), L("OSC FREQ=16.0000MHz, delta=0.0000%"), kBeep, kEnable, kFail}},
      {"C: the job's index is the target",
       {0x13, 0x86},
       "M6A2",
       Trim(0x5A, 0x0E, 0xA6),
       {.freqIndex = 3},
       {L("OSC 校准成功!  OSC=0x5a, 7ms\n"), L("OSC FREQ=12.0000MHz, delta=0.0000%")}},
      {"C: against 16 MHz",
       {0x13},
       "R7G08",
       Trim(0x5A, 0x0E, 0xA6),
       {},
       {L("OSC 校准成功!  OSC=0x5a, 7ms\n"), L("OSC FREQ=12.0000MHz, delta=25.0000%")}},
      {"D: count 8000",
       {0x13, 0x86},
       "Q4T23",
       Trim(0x5A, 0x1F, 0x40),
       {},
       {L("OSC 校准成功!  OSC=0x5a, 7ms\n"), L("OSC FREQ=16.0000MHz, delta=0.0000%")}},
      {"D: count 10000",
       {0x13},
       "Q4TZ91",
       Trim(0x5A, 0x27, 0x10),
       {},
       {L("OSC 校准成功!  OSC=0x5a, 7ms\n"), L("OSC FREQ=12.8000MHz, delta=20.0000%")}},
      {"D: count 0", {0x13}, "F2N47", Trim(0x5A, 0, 0), {}, {L("OSC 校准成功!  OSC=0x5a, 7ms\n"), L("OSC FREQ=---MHz, delta=---%")}},
      {"no fast report, steps still move", {0x13, 0x86}, "K2A1", Trim(0x5A, 0x13, 0x88), {.steps = true}, {P(40)}},
      {"no fast report for a model we do not know", {0x13}, "", Trim(0x5A, 0x13, 0x88), {}, {}},
      {"no fast report for Q4TZ9X", {0x13}, "Q4TZ9X", Trim(0x5A, 0x13, 0x88), {}, {}},
      {"no failure report", {0x14, 0x87}, "K2C7", Trim(0x5A, 0x13, 0x88), {}, {R(6), kBeep, kEnable, kFail}},
      {"no failure report (C, D)", {0x14}, "M6A2", Trim(0x5A, 0x13, 0x88), {}, {R(6), kBeep, kEnable, kFail}},
      {"no failure report (D)", {0x14}, "Q4T23B", Trim(0x5A, 0x13, 0x88), {}, {R(6), kBeep, kEnable, kFail}},

      // Slow oscillator, by scheme.
      {"S1", {0x3D, 0x88}, "K2D3", Trim(0x21, 0xC3, 0xE8), {},
       {L("SLOW OSC 校准成功! OSC=0x21, 7ms\n"), L("OSC FREQ=256.0000KHz, delta=0.0000%")}},
      {"S1 failed", {0x3E, 0x89}, "K2D3", Trim(0x21, 0xC3, 0xE8), {},
       {R(6), L("SLOW OSC 校准失败! OSC=0x21, 7ms\n"), L("OSC FREQ=256.0000KHz, delta=0.0000%"), kBeep, kEnable, kFail}},
      {"S1: count 0", {0x3D}, "K2D3", Trim(0x21, 0xC0, 0x00), {},
       {L("SLOW OSC 校准成功! OSC=0x21, 7ms\n"), L("OSC FREQ=---KHz, delta=---%")}},
      {"S2", {0x3D, 0x88}, "P8J06", Trim(0x21, 0x03, 0xE8), {},
       {L("SLOW OSC 校准成功! OSC=0x21, 7ms\n"), L("OSC FREQ=512.0000KHz, delta=100.0000%")}},
      {"S2 failed", {0x3E, 0x89}, "P8J06", Trim(0x21, 0x03, 0xE8), {},
       {R(6), L("SLOW OSC 校准失败! OSC=0x21, 7ms\n"), L("OSC FREQ=512.0000KHz, delta=100.0000%"), kBeep, kEnable, kFail}},
      {"S3 reads all sixteen bits", {0x3D, 0x88}, "N3W14E", Trim(0x21, 0x7D, 0x00), {},
       {L("SLOW OSC 校准成功! OSC=0x21, 7ms\n"), L("OSC FREQ=512.0000KHz, delta=50.0000%")}},
      {"F3", {0x3E, 0x89}, "L5Q80", Trim(0x21, 0xFE, 0x80), {},
       {R(6), L("SLOW OSC 校准失败! OSC=0x21, 7ms\n"), L("OSC FREQ=512.0000KHz, delta=0.0000%"), kBeep, kEnable, kFail}},
      {"S4", {0x3D, 0x88}, "M6A2", Trim(0x21, 0x00, 0x7D), {},
       {L("SLOW OSC 校准成功! OSC=0x21, 7ms\n"), L("OSC FREQ=128.0000KHz, delta=0.0000%")}},
      {"S4 failed", {0x3E, 0x89}, "M6A2", Trim(0x21, 0x00, 0x7D), {},
       {R(6), L("SLOW OSC 校准! OSC=0x21, 7ms\n"), L("OSC FREQ=128.0000KHz, delta=0.0000%"), kBeep, kEnable, kFail}},
      {"S5", {0x3D, 0x88}, "M6B5", Trim(0x21, 0x00, 40), {},
       {L("SLOW OSC 校准! OSC=0x21, 7ms\n"), L("OSC FREQ=100.0000KHz, delta=21.8750%")}},
      {"S5 failed", {0x3E, 0x89}, "R7G04", Trim(0x21, 0x00, 40), {},
       {R(6), L("SLOW OSC 校准! OSC=0x21, 7ms\n"), L("OSC FREQ=100.0000KHz, delta=21.8750%"), kBeep, kEnable, kFail}},
      {"S5 without a failure report", {0x3E}, "R7G08", Trim(0x21, 0x00, 40), {}, {R(6), kBeep, kEnable, kFail}},
      {"S6", {0x3D, 0x88}, "Q4T23", Trim(0x21, 0x4E, 0x20), {},
       {L("SLOW OSC 校准! OSC=0x21, 7ms\n"), L("OSC FREQ=1.0240MHz, delta=0.0000%")}},
      {"S6: count 0", {0x3D}, "Q4T23A", Trim(0x21, 0, 0), {},
       {L("SLOW OSC 校准! OSC=0x21, 7ms\n"), L("OSC FREQ=---MHz, delta=---%")}},
      {"F6", {0x3E, 0x89}, "Q4T23C", Trim(0x21, 0x4E, 0x20), {},
       {R(6), L("SLOW OSC 校准! OSC=0x21, 7ms\n"), L("OSC FREQ=1024.0000KHz, delta=0.0000%"),
        L("SLOW OSC 校准失败! OSC=0x21, 7ms\n"), kBeep, kEnable, kFail}},
      {"F6: count 0 keeps all three lines", {0x3E}, "Q4T23", Trim(0x21, 0, 0), {},
       {R(6), L("SLOW OSC 校准! OSC=0x21, 7ms\n"), L("OSC FREQ=---KHz, delta=---%"),
        L("SLOW OSC 校准失败! OSC=0x21, 7ms\n"), kBeep, kEnable, kFail}},
      {"no slow report", {0x3D, 0x88}, "K2B4", Trim(0x21, 0x03, 0xE8), {}, {}},
      {"no slow failure report", {0x3E, 0x89}, "S5V2_IN", Trim(0x21, 0x03, 0xE8), {}, {R(6), kBeep, kEnable, kFail}},

      // Reference voltages: V = 1.300, trim 0x5a.
      {"N low", {0x28, 0x94}, "K2B4", Trim(0x5A, 0x05, 0x14), {},
       {L("V1P3_TRIM=0x5a,V1P3 Vol=1.3000v,delta=0.0000%,7ms\n")}},
      {"P low", {0x28, 0x94}, "K2E8", Trim(0x5A, 0x05, 0x14), {},
       {L("V1P0_TRIM=0x5a,V1P0 Vol=1.3000v,delta=30.0000%,7ms\n")}},
      {"D low", {0x28, 0x94}, "Q4T23", Trim(0x5A, 0x05, 0x14), {},
       {L("V1_TRIM=0x5a,V1 Vol=1.3000v,delta=30.0000%,7ms\n")}},
      {"N low for a model we do not know", {0x28}, "Q4TZ9X", Trim(0x5A, 0x05, 0x14), {},
       {L("V1P3_TRIM=0x5a,V1P3 Vol=1.3000v,delta=0.0000%,7ms\n")}},
      {"N high", {0x29, 0x96}, "M6A2", Trim(0x5A, 0x05, 0x14), {},
       {L("V2P15_TRIM=0x5a,V2P15 Vol=1.3000v,delta=39.5349%,7ms\n")}},
      {"P high", {0x29, 0x96}, "N3W27", Trim(0x5A, 0x05, 0x14), {},
       {L("V3P0_TRIM=0x5a,V3P0 Vol=1.3000v,delta=56.6667%,7ms\n")}},
      {"D high", {0x29, 0x96}, "F2N47", Trim(0x5A, 0x05, 0x14), {},
       {L("V2P15_TRIM=0x5a,V2P15 Vol=1.3000v,delta=39.5349%,7ms\n")}},
      {"P band gap", {0x33, 0x95}, "F2N31", Trim(0x5A, 0x05, 0x14), {},
       {R(6), L("V1P0_TRIM=0x5a,V1P0 Vol=1.3000v,delta=30.0000%,7ms\n"),
        L("BGRERR:V1P3_TRIM=0x5a,V1P3 Vol=1.3000v,delta=0.0000%,7ms\n"), kEnable, kFail}},
      {"N band gap", {0x33, 0x95}, "K2A1", Trim(0x5A, 0x05, 0x14), {},
       {R(6), L("BGRERR:V1P3_TRIM=0x5a,V1P3 Vol=1.3000v,delta=0.0000%,7ms\n"), kEnable, kFail}},
      {"D band gap", {0x33}, "Q4T23", Trim(0x5A, 0x05, 0x14), {},
       {R(6), L("BGRERR:V1P3_TRIM=0x5a,V1P3 Vol=1.3000v,delta=0.0000%,7ms\n"), kEnable, kFail}},
      {"P trim", {0x34, 0x97}, "K2F5", Trim(0x5A, 0x05, 0x14), {},
       {R(6), L("TRIMERR: V3P0_TRIM=0x5a,V3P0 Vol=1.3000v,delta=56.6667%,7ms\n"),
        L("TRIMERR: V2P15_TRIM=0x5a,V2P15 Vol=1.3000v,delta=39.5349%,7ms\n"), kEnable, kFail}},
      {"N trim", {0x34, 0x97}, "K2B4", Trim(0x5A, 0x05, 0x14), {},
       {R(6), L("TRIMERR: V2P15_TRIM=0x5a,V2P15 Vol=1.3000v,delta=39.5349%,7ms\n"), kEnable, kFail}},
      {"D trim", {0x34}, "Q4T23B", Trim(0x5A, 0x05, 0x14), {},
       {R(6), L("TRIMERR: V2P15_TRIM=0x5a,V2P15 Vol=1.3000v,delta=39.5349%,7ms\n"), kEnable, kFail}},
      {"brown-out V1P3", {0x30, 0x9E}, "K2B4", Trim(0x5A, 0x05, 0x14), {},
       {R(6), L("02B2 BOR ERR: V1P3_TRIM=0x5a,V1P3 Vol=1.3000v,7ms\n"), kEnable, kFail}},
      {"brown-out V1P0", {0x30, 0x9E}, "P8J06", Trim(0x5A, 0x05, 0x14), {},
       {R(6), L("02B2 BOR ERR: V1P0_TRIM=0x5a,V1P0 Vol=1.3000v,7ms\n"), kEnable, kFail}},
      {"no brown-out text", {0x30}, "Q4TZ9X", Trim(0x5A, 0x05, 0x14), {}, {R(6), kEnable, kFail}},

      // OTP positions: K2 chip position in byte 11 bits 0-2, image position in bits 8-10 of
      // word 0x2010; M6A2 bytes 8-9 and word 0x800C, both under 0x7FFF.
      {"8K, same position, big", {0x3A, 0x6B}, "K2C7", Pos(0xFA), {.word2010 = 0xFAFF},
       {L("芯片8K模式位置已经烧录过一次，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"8K, same position, small", {0x3A, 0x6B}, "K2B4", Pos(0xFA), {.word2010 = 0xFAFF},
       {L("芯片8K模式位置已经烧录过一次，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"8K, other position, big", {0x3A, 0x6B}, "K2C7", Pos(0xFA), {.word2010 = 0x03FF},
       {L("芯片8K模式位置烧录错误，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"8K, other position, small", {0x3A, 0x6B}, "K2B4", Pos(0xFA), {.word2010 = 0x03FF},
       {L("芯片8K模式位置烧录次数满，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"4K, same position, big", {0x1E, 0x6C}, "K2C7", Pos(0x02), {.word2010 = 0x0200},
       {L("芯片8K模式位置已经烧录过一次，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"4K, same position, small", {0x1E, 0x6C}, "K2B4", Pos(0x02), {.word2010 = 0x0200},
       {L("芯片4K模式位置已经烧录过一次，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"4K, other position, big", {0x1E, 0x6C}, "K2C7", Pos(0x02), {.word2010 = 0x0000},
       {L("芯片8K模式位置烧录错误，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"4K, other position, small", {0x1E, 0x6C}, "K2B4", Pos(0x02), {.word2010 = 0x0000},
       {L("芯片4K模式烧录次数满，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"2K, same position, big", {0x1F, 0x6D}, "K2C7", Pos(0x05), {.word2010 = 0x0500},
       {L("芯片4K模式该位置已经烧录过一次，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"2K, same position, small", {0x1F, 0x6D}, "K2B4", Pos(0x05), {.word2010 = 0x0500},
       {L("芯片2K模式该位置已经烧录过一次，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"2K, chip 0 image 4: nothing to say", {0x1F, 0x6D}, "K2B4", Pos(0xF8), {.word2010 = 0xFCFF}, {kEnable, kFail}},
      {"2K, chip 0 image 5, small", {0x1F, 0x6D}, "K2B4", Pos(0x00), {.word2010 = 0x0500},
       {L("芯片2K模式0位置已经烧录过一次，只能在1位置烧录！7ms\n"), kEnable, kFail}},
      {"2K, chip 0 image 1, big", {0x1F, 0x6D}, "K2C7", Pos(0x00), {.word2010 = 0x0100},
       {L("芯片4K模式0位置已经烧录过一次，只能在1位置烧录！7ms\n"), kEnable, kFail}},
      {"2K, chip 2, big", {0x1F, 0x6D}, "K2C7", Pos(0x02), {.word2010 = 0x0000},
       {L("芯片4K模式位置烧录错误，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"2K, chip 2, small", {0x1F, 0x6D}, "K2B4", Pos(0x02), {.word2010 = 0x0000},
       {L("芯片2K模式位置烧录次数满，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"1K, same position, big", {0x20, 0x6E}, "K2C7", Pos(0x07), {.word2010 = 0x0700},
       {L("芯片2K模式该位置已经烧录过一次，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"1K, same position, small", {0x20, 0x6E}, "K2B4", Pos(0x07), {.word2010 = 0x0700},
       {L("芯片1K模式该位置已经烧录过一次，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"1K, chip 7 image 3: nothing to say", {0x20, 0x6E}, "K2B4", Pos(0x07), {.word2010 = 0x0300}, {kEnable, kFail}},
      {"1K, chip 7 image 0, big", {0x20, 0x6E}, "K2C7", Pos(0x07), {.word2010 = 0x0000},
       {L("芯片2K模式0位置已经烧录过一次，只能在1位置烧录！7ms\n"), kEnable, kFail}},
      {"1K, chip 7 image 0, small", {0x20}, "K2B4", Pos(0x07), {.word2010 = 0x0000},
       {L("芯片1K模式0位置已经烧录过一次，只能在1位置烧录！7ms\n"), kEnable, kFail}},
      {"1K, chip 3 image 1: nothing to say", {0x20, 0x6E}, "K2C7", Pos(0x03), {.word2010 = 0x0100}, {kEnable, kFail}},
      {"1K, chip 3 image 0, big", {0x20, 0x6E}, "K2C7", Pos(0x03), {.word2010 = 0x0000},
       {L("芯片2K模式0、1位置已经烧录过一次，只能在2位置烧录！7ms\n"), kEnable, kFail}},
      {"1K, chip 3 image 0, small", {0x6E}, "K2B4", Pos(0x03), {.word2010 = 0x0000},
       {L("芯片1K模式0、1位置已经烧录过一次，只能在2位置烧录！7ms\n"), kEnable, kFail}},
      {"1K, chip 1 image 0: nothing to say", {0x20, 0x6E}, "K2B4", Pos(0x01), {.word2010 = 0x0000}, {kEnable, kFail}},
      {"1K, chip 1 image 2, big", {0x20, 0x6E}, "K2C7", Pos(0x01), {.word2010 = 0x0200},
       {L("芯片2K模式0、1、2位置已经烧录过一次，只能在3位置烧录！7ms\n"), kEnable, kFail}},
      {"1K, chip 1 image 2, small", {0x20}, "K2B4", Pos(0x01), {.word2010 = 0x0200},
       {L("芯片1K模式0、1、2位置已经烧录过一次，只能在3位置烧录！7ms\n"), kEnable, kFail}},
      {"1K, chip 5, big", {0x20, 0x6E}, "K2C7", Pos(0x05), {.word2010 = 0x0000},
       {L("芯片2K模式位置错误，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"1K, chip 5, small", {0x20, 0x6E}, "K2B4", Pos(0x05), {.word2010 = 0x0000},
       {L("芯片1K模式位置烧录次数满，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"M6A2: same 15-bit position", {0x1E, 0x6C}, "M6A2", {{8, {0x34, 0x92}}}, {.word800C = 0x9234},
       {L("芯片4K模式位置已经烧录过一次，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"M6A2: other position", {0x1E}, "M6A2", {{8, {0x34, 0x92}}}, {.word800C = 0x1235},
       {L("芯片4K模式烧录次数满，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"M6A2: chip 7 image 8", {0x20}, "M6A2", {{8, {0x07, 0x80}}}, {.word800C = 0x8008},
       {L("芯片1K模式0位置已经烧录过一次，只能在1位置烧录！7ms\n"), kEnable, kFail}},
      {"M6A2 reads its own words, not K2's", {0x3A}, "M6A2", {{8, {0x00, 0x00}}, {11, {0x03}}},
       {.word2010 = 0x0500, .word800C = 0x0000}, {L("芯片8K模式位置已经烧录过一次，不能再次烧录！7ms\n"), kEnable, kFail}},
      {"no positions for K2A1", {0x1F, 0x3A, 0x20, 0x1E}, "K2A1", Pos(0x02), {.word2010 = 0x0000}, {kEnable, kFail}},
  };
  // Rows with a foreign header decode to nothing, so the tests that count table codes or need a
  // closing step skip them.
  return cases;
}

// The effects other than the events, which the tests further down check on their own.
Effects WithoutEvents(Effects effects) {
  // Step and Calibration effects are dropped so a row's want lists only the visible effects; the
  // StatusEvents tests check those events against the same rows.
  std::erase_if(effects, [](const Effect& e) { return e.kind == EffectKind::Step || e.kind == EffectKind::Calibration; });
  return effects;
}

// Builds the packet a row describes and decodes it for one status code; eeprom stays null unless a
// test passes its own buffer.
Effects Decode(const Case& c, int code, const EepromBytes* eeprom = nullptr) {
  // The vector constructor zero-fills a buffer of kPacketSize bytes.
  Bytes bytes = c.in.pattern ? Pattern() : Bytes(kPacketSize);
  for (const auto& [offset, values] : c.bytes) {
    // Each overlay must end within kPacketSize; the furthest one, eight bytes at 16, ends at byte
    // 23.
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  Packet packet{};
  // The copy needs Packet to hold at least kPacketSize bytes, and fills it from byte 0.
  std::copy(bytes.begin(), bytes.end(), packet.begin());
  // Header and status are written last, so they override both the pattern and any overlay.
  packet[0] = c.in.header;
  // Codes here run from 0 to 255, and the cast keeps that byte.
  packet[2] = static_cast<std::uint8_t>(code);
  DecoderInput in;
  in.packet = &packet;
  in.chipModel = c.chip;
  // Fixed at 7 so every expected line can spell out its elapsed time exactly.
  in.elapsedMs = 7;
  in.attemptCount = c.in.attempts;
  in.okCount = c.in.ok;
  in.ngCount = c.in.ng;
  in.hwVersionSeen = c.in.hwSeen;
  in.progressSteps = c.in.steps;
  in.freqIndex = c.in.freqIndex;
  // Both job words reach the decoder for every model; the rows show which one a model reads, M6A2
  // taking 0x800C and the K2 models 0x2010.
  in.jobWord2010 = c.in.word2010;
  in.jobWord800C = c.in.word800C;
  in.eeprom = eeprom;
  return DecodeStatus(in);
}

// A row's codes are aliases: each must decode to the same visible effects, such as 0x01 and 0x65
// for the chip ID error.
TEST(StatusDecoder, EffectsOfEachStatus) {
  for (const Case& c : Cases()) {
    for (const int code : c.codes) {
      // The trace names row, model and code in hex, so one failing alias can be told apart from
      // its partner.
      SCOPED_TRACE(testing::Message() << c.what << ", " << c.chip << ", status 0x" << std::hex << code);
      // On a mismatch gtest prints both lists through PrintTo above, one effect per line.
      EXPECT_EQ(WithoutEvents(Decode(c, code)), c.want);
    }
  }
}

// Every code the table above does not name is an unrecognised status.
TEST(StatusDecoder, CodesNotInTheTableAreUnrecognised) {
  // 0xA8 gives the EEPROM dump, which has no table row, so it is added by hand.
  std::set<int> named = {0xA8};  // the dump, below
  for (const Case& c : Cases()) {
    // The wrong-header row decodes nothing, so its codes show nothing about being known; all four
    // are also covered by rows with the normal header.
    if (c.in.header == kPacketHeader) named.insert(c.codes.begin(), c.codes.end());
  }
  // A model other than the table default and a patterned packet, so the unknown result rests
  // neither on zero fields nor on K2B4.
  const Case unknown{"", {}, "Q4T23", {}, {.pattern = true}, {}};
  const Effects want = {L("USB信息返回错误! 7ms\n"), kEnable, kFail};
  // All 256 byte values are tried; once the table's codes and 0xA8 are removed, each remaining
  // code must give the unknown-status line, then enable and fail.
  for (int code = 0; code < 256; ++code) {
    if (named.count(code) != 0) continue;
    SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << code);
    EXPECT_EQ(WithoutEvents(Decode(unknown, code)), want);
  }
}

// A DecoderInput with no fields set must decode to an empty list, without even a step event.
TEST(StatusDecoder, NoPacketNoEffects) {
  DecoderInput in;
  EXPECT_TRUE(DecodeStatus(in).empty());
}

// 0xA8 prints the EEPROM buffer as 16 lines of 16 uppercase hex bytes between an opening line and
// a closing line, all as plain log effects.
TEST(StatusDecoder, EepromDump) {
  const Case dump{"", {}, "K2B4", {}, {}, {}};
  // With eeprom left null by Decode's default, every row reads as zeros.
  Effects zeros = {Plain("读取EEPROM数据开始,总共256个,每行16个\n")};
  for (int r = 0; r < 16; ++r) zeros.push_back(Plain("00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00\n"));
  zeros.push_back(Plain("读取EEPROM数据结束\n"));
  EXPECT_EQ(WithoutEvents(Decode(dump, 0xA8)), zeros) << "before any chunk the buffer is all zeros";

  EepromBytes eeprom{};
  // Each byte holds its own index, so row r shows 16r to 16r+15; row 9, at lines[10] after the
  // opening line, starts at 0x90.
  for (std::size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<std::uint8_t>(i);
  const Effects lines = WithoutEvents(Decode(dump, 0xA8, &eeprom));
  // 18 is the opening line, 16 rows and the closing line.
  ASSERT_EQ(lines.size(), 18U);
  EXPECT_EQ(lines[1], Plain("00,01,02,03,04,05,06,07,08,09,0A,0B,0C,0D,0E,0F\n"));
  EXPECT_EQ(lines[10], Plain("90,91,92,93,94,95,96,97,98,99,9A,9B,9C,9D,9E,9F\n"));
  EXPECT_EQ(lines[16], Plain("F0,F1,F2,F3,F4,F5,F6,F7,F8,F9,FA,FB,FC,FD,FE,FF\n"));
}

// What a listing reads from the answers to the hardware-version request.
TEST(StatusDecoder, FirmwareVersionAndHardwareAnswer) {
  // One hardware-version answer: the firmware word expected from the packet, if any, and whether
  // it counts as the hardware-version reply.
  struct Answer {
    const char* what;
    std::uint8_t header, status;
    std::optional<std::uint32_t> firmware;
    bool hardware;
  };
  // Bytes 12-15 are C0 AD 15 20 in every packet, the rest the pattern.
  const std::vector<Answer> cases = {
      {"version", kPacketHeader, 0x1B, 0xADC02015, false},
      {"version under its other code", kPacketHeader, 0x66, 0xADC02015, false},
      {"hardware version answered", kPacketHeader, 0xFF, std::nullopt, true},
      {"another status", kPacketHeader, 0x09, std::nullopt, false},
      {"not for the decoder", 0x23, 0x1B, std::nullopt, false},
      {"not for the decoder, hardware code", 0x23, 0xFF, std::nullopt, false},
  };
  // Each packet is the pattern with the version bytes at 12; only header and status change from
  // case to case.
  for (const Answer& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = Pattern();
    Packet packet{};
    std::copy(bytes.begin(), bytes.end(), packet.begin());
    packet[0] = c.header;
    packet[2] = c.status;
    const std::uint8_t version[] = {0xC0, 0xAD, 0x15, 0x20};
    // C0 AD 15 20 reads back as 0xADC02015: each byte pair is taken low byte first, and the pair
    // at 12 gives the high half; the table row with 20 15 C0 AD gets the version-error line
    // instead.
    std::copy(std::begin(version), std::end(version), packet.begin() + 12);
    // Of these six packets only the two version statuses under kPacketHeader yield a firmware
    // word, and only 0xFF under it counts as the hardware answer; header 0x23 turns both off.
    EXPECT_EQ(FirmwareVersionOf(packet), c.firmware);
    EXPECT_EQ(IsHardwareVersionAnswer(packet), c.hardware);
  }
}

// The behaviour table is keyed by model code: a misspelt or missing code would quietly turn a
// chip's reports off. Q4TZ9X is meant to have none.
TEST(StatusDecoder, BehaviourTableMatchesTheCatalog) {
  // Checks both directions: every catalog model but Q4TZ9X has a behaviour, and every behaviour
  // names a catalog model.
  std::set<std::string_view> catalog;
  for (const chips::ChipModel& m : chips::Catalog()) {
    catalog.insert(m.model);
    // The rows for Q4TZ9X show what having no behaviour means: no reply at 0x00, no
    // fast-oscillator report and no brown-out text, though the low-reference line still prints.
    if (m.model == "Q4TZ9X") {
      EXPECT_EQ(calibration::FindBehaviour(m.model), nullptr);
    } else {
      EXPECT_NE(calibration::FindBehaviour(m.model), nullptr) << m.model;
    }
  }
  for (const calibration::ChipBehaviour& b : calibration::ChipBehaviours()) {
    // The set holds each model once, so the count is 1 exactly when b.model appears in the
    // catalog.
    EXPECT_EQ(catalog.count(b.model), 1U) << b.model;
  }
}

// Every packet ends with exactly one step event, which fails exactly when the packet shows the
// failure face.
TEST(StatusEvents, EveryPacketEndsWithItsStep) {
  // Every table row with the normal header is decoded again, this time keeping the events.
  for (const Case& c : Cases()) {
    // A foreign header gives no effects, not even a step, so such rows are skipped.
    if (c.in.header != kPacketHeader) continue;
    for (const int code : c.codes) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << c.chip << ", status 0x" << std::hex << code);
      const Effects effects = Decode(c, code);
      ASSERT_FALSE(effects.empty());
      // Exactly one Step effect per packet, and the next assertion requires it to be the last
      // effect.
      EXPECT_EQ(std::count_if(effects.begin(), effects.end(), [](const Effect& e) { return e.kind == EffectKind::Step; }),
                1);
      ASSERT_EQ(effects.back().kind, EffectKind::Step);
      // get_if returns null if the step effect holds some other event alternative.
      const auto* step = std::get_if<StepEvent>(&effects.back().event);
      ASSERT_NE(step, nullptr);
      // The step records the code as sent, so the two aliases of a row give steps with different
      // status values.
      EXPECT_EQ(step->status, code);
      // The step fails exactly when the row expects kFail; rows that beep or enable without it,
      // such as the flash errors ending in R(3), give a step that does not fail.
      EXPECT_EQ(step->failure, std::find(c.want.begin(), c.want.end(), kFail) != c.want.end());
    }
  }
}

// Compares whole step events for chosen packets: status, text, gloss, the failure flag, a second
// flag set here only for the verify pass and the stored offline download, and the three optional
// fields, filled for the version and offline-download answers.
TEST(StatusEvents, StepOfAPassAFailAndAnUnknownCode) {
  const struct {
    Case packet;
    int code;
    StepEvent want;
  } cases[] = {
      {{"pass", {}, "K2B4", {}, {.attempts = 1}}, 0x09,
       {0x09, "芯片校验成功! 7ms\n总次数:1,OK:1,NG:0", "chip verified", false, true, std::nullopt, std::nullopt, std::nullopt}},
      {{"fail with its detail line", {}, "K2B4", {{6, {0x34, 0x12, 0xAB, 0x00, 0xEF, 0xBE}}}}, 0x08,
       {0x08, "芯片校验错误! 7ms\n芯片校验错误! adr=1234,org=  ab,rd=beef, 7ms", "chip verify error", true, false, std::nullopt, std::nullopt, std::nullopt}},
      {{"unknown code", {}, "K2B4"}, 0x18, {0x18, "USB信息返回错误! 7ms", "unknown status", true, false, std::nullopt, std::nullopt, std::nullopt}},
      {{"line with a space before its end", {}, "K2B4"}, 0x70,
       {0x70, "芯片Blank检测错误! 7ms ", "blank check error", true, false, std::nullopt, std::nullopt, std::nullopt}},
      {{"nothing logged", {}, "K2B4", {{4, {0x00, 0x00}}}}, 0xA7, {0xA7, "", "EEPROM data chunk", false, false, std::nullopt, std::nullopt, std::nullopt}},
      {{"calibration report", {}, "K2B4", Trim(0x5A, 0x13, 0x88)}, 0x13,
       {0x13, "OSC 校准成功!  OSC=0x5a, 7ms\nOSC FREQ=16.0000MHz, delta=0.0000%", "oscillator calibrated", false, false, std::nullopt, std::nullopt, std::nullopt}},
      {{"version answer carries the firmware version", {}, "K2B4", {{12, {0xC0, 0xAD, 0x15, 0x20}}}}, 0x1B,
       {0x1B, "固件版本正确!", "firmware version", false, false, 0xADC02015U, std::nullopt, std::nullopt}},
      {{"offline download reports its UID and count", {}, "K2B4", {{16, {0x78, 0x56, 0x34, 0x12, 0x05, 0, 0, 0}}}},
       0x0F,
       {0x0F, "脱机烧录按键下载成功,uid=12345678,num=00000005! 7ms", "offline download stored", false, true, std::nullopt,
        0x12345678U, 5U}},
  };
  // The step text is the packet's Log lines joined by newlines, each without its final newline:
  // 0x09 joins its verify line and its count line, 0x70 keeps the space before its newline, and
  // 0xA7, which logs nothing, gives an empty text.
  for (const auto& c : cases) {
    // These Cases list no codes; the code comes from the case entry and Decode uses it directly.
    const Effects effects = Decode(c.packet, c.code);
    ASSERT_FALSE(effects.empty()) << c.packet.what;
    // Only the last effect is read; EveryPacketEndsWithItsStep already checks that it is the
    // packet's one step.
    const auto* step = std::get_if<StepEvent>(&effects.back().event);
    ASSERT_NE(step, nullptr) << c.packet.what;
    EXPECT_EQ(*step, c.want) << c.packet.what;
  }
}

// Each code the decoder knows has a gloss of its own; every other code is an unknown status, and
// decodes as one.
// The codes the programmer reports, copied by hand from its status table, newer firmware's second
// code of a row included; every other byte is an unknown status.
TEST(StatusEvents, KnownCodesHaveAGlossAndOthersAreUnknown) {
  // Kept ascending, which std::binary_search below requires; KnownStatusCodes must return this
  // list element for element.
  const std::vector<std::uint8_t> known = {
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
      0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,
      0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
      0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x64, 0x65,
      0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
      0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
      0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B,
      0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE,
      0xFF};
  EXPECT_EQ(KnownStatusCodes(), known);
  // An all-zero K2B4 packet serves as the probe for every byte value.
  const Case probe{"", {}, "K2B4"};
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << code);
    const auto status = static_cast<std::uint8_t>(code);
    // StatusGloss is called directly and also compared with the step's gloss below, so both paths
    // must agree.
    const std::string_view gloss = StatusGloss(status);
    const Effects effects = Decode(probe, code);
    // The unknown line is matched by its prefix, since the elapsed time follows it.
    const bool unknownLine = !effects.empty() && effects.front().text.starts_with("USB信息返回错误!");
    const bool isKnown = std::binary_search(known.begin(), known.end(), status);
    // An unknown code may have either an empty gloss or kUnknownStatusGloss; a known one must have
    // neither.
    EXPECT_EQ(gloss.empty() || gloss == kUnknownStatusGloss, !isKnown) << gloss;
    EXPECT_EQ(unknownLine, !isKnown);
    ASSERT_FALSE(effects.empty());
    // std::get throws if the last effect holds no step; the ASSERT_FALSE above ends the test first
    // on an empty list.
    EXPECT_EQ(std::get<StepEvent>(effects.back().event).gloss, gloss);
  }
  // A row's two codes share its gloss.
  const struct {
    std::uint8_t status;
    std::string_view gloss;
  } glosses[] = {{0x01, "chip ID error"}, {0x65, "chip ID error"}, {0x08, "chip verify error"},
                 {0x1B, "firmware version"}, {0x66, "firmware version"}, {0x18, "unknown status"}};
  // 0x18 stands for any unknown code: its gloss reads unknown status.
  for (const auto& g : glosses) {
    EXPECT_EQ(StatusGloss(g.status), g.gloss) << "status 0x" << std::hex << int{g.status};
  }
}

// The events of the measurement reports, worked by hand from the lines the same packets print:
// each line's value and delta are the event's measured value and the magnitude of its deviation.
TEST(StatusEvents, CalibrationEventsCarryTheNumbersTheirLinesPrint) {
  // kNoValue marks a value a report cannot give, such as a frequency from a count of zero or a
  // delta with no target; near tests it with std::isnan, so it is expected to be NaN.
  constexpr double NaN = kNoValue;
  struct Report {
    std::string line;  // the line the event stands for, logged before it
    // Deviation is signed while the line prints its magnitude, so 12.8 MHz against 16 gives −20 in
    // the event and 20% in the text.
    CalibrationEvent want;
  };
  // Each case lists its reports in the order their events must appear.
  const struct {
    Case packet;
    int code;
    // An empty list demands that the packet emit no calibration event at all.
    std::vector<Report> reports;
  } cases[] = {
      // Fast oscillator: counts of 3200 Hz against the job's frequency (T, C), 8000 at 16 MHz (W, D).
      {{"T at its target", {}, "K2B4", Trim(0x5A, 0x13, 0x88)}, 0x13,
       {{"OSC FREQ=16.0000MHz, delta=0.0000%", {"fast_osc", 0x5A, 16.0, 16.0, 0.0, "MHz", true}}}},
      {{"T against 8 MHz", {}, "K2C7", Trim(0x5A, 0x13, 0x88), {.freqIndex = 0}}, 0x13,
       {{"OSC FREQ=16.0000MHz, delta=100.0000%", {"fast_osc", 0x5A, 16.0, 8.0, 100.0, "MHz", true}}}},
      {{"T without a target", {}, "K2B4", Trim(0x5A, 0x13, 0x88), {.freqIndex = 9}}, 0x13,
       {{"OSC FREQ=16.0000MHz, delta=---%", {"fast_osc", 0x5A, 16.0, NaN, NaN, "MHz", true}}}},
      {{"T failed", {}, "K2B4", Trim(0x5A, 0x13, 0x88)}, 0x87,
       {{"OSC FREQ=16.0000MHz, delta=0.0000%", {"fast_osc", 0x5A, 16.0, 16.0, 0.0, "MHz", false}}}},
      {{"C at 12 MHz", {}, "M6A2", Trim(0x5A, 0x0E, 0xA6), {.freqIndex = 3}}, 0x86,
       {{"OSC FREQ=12.0000MHz, delta=0.0000%", {"fast_osc", 0x5A, 12.0, 12.0, 0.0, "MHz", true}}}},
      {{"W: ten-bit trim, slow by a fifth", {}, "N3W14V2", Trim(0x02, 0x67, 0x10)}, 0x13,
       {{"OSC FREQ=12.8000MHz, delta=20.0000%", {"fast_osc", 0x009, 12.8, 16.0, -20.0, "MHz", true}}}},
      {{"W: no count", {}, "P8J03", Trim(0x80, 0xC0, 0x00)}, 0x13,
       {{"OSC FREQ=---MHz, delta=---%", {"fast_osc", 0x203, NaN, 16.0, NaN, "MHz", true}}}},
      {{"D: fast by a quarter", {}, "Q4T23", Trim(0x5A, 0x19, 0x00)}, 0x13,
       {{"OSC FREQ=20.0000MHz, delta=25.0000%", {"fast_osc", 0x5A, 20.0, 16.0, 25.0, "MHz", true}}}},
      // Slow oscillator: numerator / count against the scheme's reference.
      {{"S1", {}, "K2D3", Trim(0x21, 0xC3, 0xE8)}, 0x3D,
       {{"OSC FREQ=256.0000KHz, delta=0.0000%", {"slow_osc", 0x21, 256.0, 256.0, 0.0, "kHz", true}}}},
      {{"S2 failed", {}, "P8J06", Trim(0x21, 0x03, 0xE8)}, 0x3E,
       {{"OSC FREQ=512.0000KHz, delta=100.0000%", {"slow_osc", 0x21, 512.0, 256.0, 100.0, "kHz", false}}}},
      {{"S5 below its target", {}, "M6B5", Trim(0x21, 0x00, 40)}, 0x3D,
       {{"OSC FREQ=100.0000KHz, delta=21.8750%", {"slow_osc", 0x21, 100.0, 128.0, -21.875, "kHz", true}}}},
      {{"S6 in MHz", {}, "Q4T23", Trim(0x21, 0x4E, 0x20)}, 0x3D,
       {{"OSC FREQ=1.0240MHz, delta=0.0000%", {"slow_osc", 0x21, 1.024, 1.024, 0.0, "MHz", true}}}},
      {{"F6: the event follows the closing line", {}, "Q4T23C", Trim(0x21, 0x3E, 0x80)}, 0x3E,
       {{"OSC FREQ=1280.0000KHz, delta=25.0000%", {"slow_osc", 0x21, 1280.0, 1024.0, 25.0, "kHz", false}}}},
      {{"S1: no count", {}, "K2D3", Trim(0x21, 0xC0, 0x00)}, 0x3D,
       {{"OSC FREQ=---KHz, delta=---%", {"slow_osc", 0x21, NaN, 256.0, NaN, "kHz", true}}}},
      // Reference voltages in millivolts, brown-out without a reference.
      {{"low reference", {}, "K2B4", Trim(0x5A, 0x05, 0x14)}, 0x28,
       {{"V1P3_TRIM=0x5a,V1P3 Vol=1.3000v,delta=0.0000%,7ms\n", {"voltage", 0x5A, 1.3, 1.3, 0.0, "V", true}}}},
      {{"high reference", {}, "N3W27", Trim(0x5A, 0x0B, 0xB8)}, 0x96,
       {{"V3P0_TRIM=0x5a,V3P0 Vol=3.0000v,delta=0.0000%,7ms\n", {"voltage", 0x5A, 3.0, 3.0, 0.0, "V", true}}}},
      {{"trim error below 2.15 V", {}, "K2B4", Trim(0x5A, 0x05, 0x14)}, 0x34,
       {{"TRIMERR: V2P15_TRIM=0x5a,V2P15 Vol=1.3000v,delta=39.5349%,7ms\n",
         {"voltage", 0x5A, 1.3, 2.15, -39.5349, "V", false}}}},
      {{"band gap: two references, two events", {}, "F2N31", Trim(0x5A, 0x05, 0x14)}, 0x33,
       {{"V1P0_TRIM=0x5a,V1P0 Vol=1.3000v,delta=30.0000%,7ms\n", {"voltage", 0x5A, 1.3, 1.0, 30.0, "V", false}},
        {"BGRERR:V1P3_TRIM=0x5a,V1P3 Vol=1.3000v,delta=0.0000%,7ms\n", {"voltage", 0x5A, 1.3, 1.3, 0.0, "V", false}}}},
      {{"brown-out", {}, "P8J06", Trim(0x3C, 0x04, 0x1A)}, 0x9E,
       {{"02B2 BOR ERR: V1P0_TRIM=0x3c,V1P0 Vol=1.0500v,7ms\n", {"bor", 0x3C, 1.05, NaN, NaN, "V", false}}}},
      // Reports the chip does not make give no event.
      {{"no fast report", {}, "K2A1", Trim(0x5A, 0x13, 0x88)}, 0x13, {}},
      {{"no slow report", {}, "K2B4", Trim(0x21, 0x03, 0xE8)}, 0x3D, {}},
      {{"no brown-out text", {}, "Q4TZ9X", Trim(0x5A, 0x05, 0x14)}, 0x30, {}},
  };
  // Four decimals, as the lines print them.
  auto near = [](double got, double want) { return std::isnan(want) ? std::isnan(got) : std::fabs(got - want) < 5e-5; };
  // Worked numbers: F6 on Q4T23C reads count 0x3E80 = 16000 as 1280 kHz, 25% over 1024; the
  // brown-out packet's 0x041A = 1050 mV gives 1.05 V with no reference, so its deviation is NaN as
  // well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packet.what);
    std::vector<std::string> linesSoFar;
    std::size_t next = 0;
    // Lines are gathered as they are logged; each calibration event takes the next report and must
    // find that report's line among the lines logged since the previous event.
    for (const Effect& e : Decode(c.packet, c.code)) {
      if (e.kind == EffectKind::Log) linesSoFar.push_back(e.text);
      if (e.kind != EffectKind::Calibration) continue;
      // An event with no report left ends the case at once.
      ASSERT_LT(next, c.reports.size()) << "more events than reports";
      const Report& r = c.reports[next++];
      // Matched by exact text, so the voltage lines keep their trailing newline while the
      // oscillator frequency lines have none.
      EXPECT_NE(std::find(linesSoFar.begin(), linesSoFar.end(), r.line), linesSoFar.end()) << r.line;
      // Cleared so each event must follow its own line, which puts the band-gap case's two events
      // after their two lines.
      linesSoFar.clear();
      // std::get throws if a Calibration effect held another alternative, so kind and payload must
      // agree.
      const auto& got = std::get<CalibrationEvent>(e.event);
      EXPECT_EQ(got.kind, r.want.kind);
      EXPECT_EQ(got.trimCode, r.want.trimCode);
      // The tolerance of 5e-5 is half a unit in the fourth decimal the lines print, so −39.5349
      // matches −(2.15 − 1.3) / 2.15 × 100 = −39.53488.
      EXPECT_PRED2(near, got.measured, r.want.measured);
      EXPECT_PRED2(near, got.reference, r.want.reference);
      EXPECT_PRED2(near, got.deviation, r.want.deviation);
      // Units are compared exactly; the event uses kHz even where the line prints KHz.
      EXPECT_EQ(got.unit, r.want.unit);
      EXPECT_EQ(got.ok, r.want.ok);
    }
    // Catches a report that prints its lines without emitting its event.
    EXPECT_EQ(next, c.reports.size()) << "fewer events than reports";
    // Any Log line after the last event fails here: each report's event closes it, and a case with
    // no reports must log nothing.
    EXPECT_TRUE(linesSoFar.empty()) << "an event comes after all the lines of its report";
  }
}

}  // namespace
}  // namespace torvex::link
