#include "jobs/prepare.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <span>
#include <string>

#include "chips/decode.h"
#include "image/crc.h"
#include "image/text.h"
#include "jobs/settings.h"
#include "lang/lang.h"

namespace torvex::jobs {
namespace {

constexpr char kVoltageWarning[] = "请在校准信息栏上输入烧录器实测4.5V电压实测值！";
constexpr char kNoChip[] = "未选择芯片型号，烧录已取消!";
constexpr char kUnreadable[] = "固件文件无法读取，烧录已取消!";
constexpr char kTooLarge[] = "固件程序长度超出范围，烧录已取消!";
constexpr char kDamaged[] = "固件文件有%d条记录损坏(校验和错误、非十六进制字符、记录类型或地址无效)，烧录已取消!";

constexpr std::string_view kKeyUidBatch = "UIDD";
constexpr std::string_view kKeyUidIncrement = "UIDS";
constexpr std::string_view kKeyVoltage = "VOL";
constexpr std::string_view kKeyFreq = "FREQ";

// The programmer accepts a measured 4.5 V supply between these (millivolts minus 2).
constexpr unsigned kVoltageMin = 3000;
constexpr unsigned kVoltageMax = 5500;
constexpr std::size_t kUidChars = 255;
constexpr std::size_t kFileNameChars = 22;
constexpr std::size_t kCkoeChars = 3;

constexpr std::uint32_t kTrailerSize = 128;
constexpr std::uint32_t kHeaderInTrailer = 64;
constexpr std::uint32_t kTail = kTrailerSize + 2;  // trailer and transfer checksum behind N
constexpr std::uint32_t kBlocksImage = 0x8000;  // M6A2 images this large go by blocks

// The parameter block laid over the ConfigBlock behind the image. Short, long, Q4 and charger
// are the four layouts; the variants name which fields a loader fills (the rest stays 0).
enum class Header : std::uint8_t {
  None,              // S5V2: no trailer at all
  Short,             // 32 bytes, the common fields
  ShortRecalibrate,  // ... and recalibrateClock at 0x1A
  LongBasic,         // 68 bytes, only the common fields
  LongClock,         // ... and clockIndex at 0x3E
  LongFull,          // every long field; the only layout that takes "AUTO" for the voltage
  Q4,                // 52 bytes
  Charger,           // 44 bytes
};

constexpr std::size_t HeaderSize(Header h) {
  switch (h) {
    case Header::None: return 0;
    case Header::Short:
    case Header::ShortRecalibrate: return 32;
    case Header::LongBasic:
    case Header::LongClock:
    case Header::LongFull: return 68;
    case Header::Q4: return 52;
    case Header::Charger: return 44;
  }
  return 0;
}
constexpr std::size_t kHeaderMax = 68;
constexpr bool IsLong(Header h) { return HeaderSize(h) == kHeaderMax; }

enum class Sum : std::uint8_t { Modbus, Image14 };
// How the shown checksum is made: a display kind over the image and trailer, or the transfer
// checksum itself (S5V2, which has no trailer).
enum class Shown : std::uint8_t { Plain, Blanked8, Blanked14, Transfer };
enum class Size : std::uint8_t {
  Fixed,       // N from the slot row
  OtpDouble,   // twice the slot row's N when DecodeResult is 0x4000 words (M6A2)
  EvenResult,  // 2 * (DecodeResult / 2) (S5V2)
};

struct Member {
  Size size;
  bool words14;               // program and ConfigBlock go by words ANDed with 0x3FFF
  std::uint32_t staging;      // ConfigBlock offset in the source image
  std::uint32_t configBytes;  // bytes copied from staging (0: no trailer)
  std::uint32_t trailerAt;    // 0: right behind the N program bytes
  Header header;              // without HwVersionSeen
  Header headerHw;            // with HwVersionSeen
  Sum transfer;
  Shown shown;
  std::uint32_t tail;         // bytes sent behind the N program bytes
};

using enum Size;
using enum Header;
using enum Sum;
using enum Shown;

// clang-format off
//                           size        14-bit staging  config trailer header            with hw    transfer shown      tail
constexpr Member kBuiltIn = {Fixed,      true,  0x4000,  128, 0,      Short,            LongBasic, Modbus,  Plain,     kTail};
constexpr Member kBit14   = {Fixed,      true,  0x4000,  128, 0,      ShortRecalibrate, LongFull,  Image14, Blanked14, kTail};
constexpr Member kK2F5    = {Fixed,      true,  0x4000,  128, 0,      Short,            LongFull,  Image14, Blanked14, kTail};
constexpr Member kP8      = {Fixed,      true,  0x4000,  128, 0,      Short,            Short,     Modbus,  Plain,     kTail};
constexpr Member kM6      = {Fixed,      false, 0x10000, 128, 0,      Short,            Short,     Modbus,  Plain,     kTail};
constexpr Member kM6A2    = {OtpDouble,  false, 0x10000, 128, 0,      Short,            Short,     Modbus,  Plain,     kTail};
constexpr Member kQ4      = {Fixed,      false, 0x10000, 128, 0,      Q4,               Q4,        Modbus,  Blanked8,  kTail};
// Q4T82 keeps its ConfigBlock inside the program bytes, behind the first 0x1000 of them.
constexpr Member kQ4T82   = {Fixed,      false, 0x1000,  256, 0x1000, Q4,               Q4,        Modbus,  Blanked8,  kTail};
constexpr Member kQ4Long  = {Fixed,      false, 0x10000, 128, 0,      LongClock,        LongClock, Modbus,  Plain,     kTail};
constexpr Member kCharger = {Fixed,      false, 0x10000, 128, 0,      Charger,          Charger,   Modbus,  Plain,     kTail};
constexpr Member kPages   = {EvenResult, false, 0,       0,   0,      None,             None,      Modbus,  Transfer,  0};
// clang-format on

struct SlotRow {
  int slot;
  const Member* member;
  std::uint32_t programBytes;  // N (the base N for OtpDouble; unused for EvenResult)
};

// The chip flags in the order the loader dispatch tests them; the first one set decides.
// Chip codes and threads come from the catalog row of the set slot.
constexpr SlotRow kDispatch[] = {
    {4, &kM6A2, 0x4000},      // M6A2
    {23, &kCharger, 0x4000},  // R7G04
    {24, &kCharger, 0x6000},  // R7G08
    {7, &kM6, 0x4000},        // M6B5
    {8, &kM6, 0x4000},        // M6C1
    {6, &kM6, 0x4000},        // M6D9
    {9, &kP8, 0x2000},        // P8J06
    {10, &kP8, 0x2000},       // P8J03
    {11, &kBit14, 0x2000},    // K2E8
    {12, &kBit14, 0x2000},    // L5Q80
    {32, &kBit14, 0x2000},    // F2N31
    {27, &kBit14, 0x2000},    // N3W14, all variants
    {28, &kBit14, 0x1000},    // N3W27
    {13, &kK2F5, 0x2000},     // K2F5
    {14, &kQ4Long, 0x2000},   // Q4T11
    {15, &kQ4, 0x2000},       // Q4T23
    {33, &kQ4, 0x2000},       // F2N47
    {16, &kQ4, 0x4000},       // Q4TZ9X
    {29, &kQ4, 0x4000},       // Q4T69, Q4T69B
    {30, &kQ4, 0x4000},       // Q4T007
    {31, &kQ4T82, 0x2000},    // Q4T82, Q4T82C
    {17, &kQ4, 0x2000},       // Q4T23B
    {18, &kQ4, 0x2000},       // Q4T23A
    {19, &kQ4, 0x2000},       // Q4T23C
    {20, &kQ4, 0x4000},       // Q4TZ91
    {21, &kQ4Long, 0x8000},   // Q4T35
    {22, &kQ4Long, 0x2000},   // Q4T58
    {25, &kPages, 0},         // S5V2_IN
    {26, &kPages, 0},         // S5V2
    {1, &kBuiltIn, 0x2000},   // K2B4
    {2, &kBuiltIn, 0x2000},   // K2A1
    {3, &kBuiltIn, 0x2000},   // K2D3
    {5, &kBuiltIn, 0x4000},   // K2C7
};

constexpr std::int32_t kFullOtpWords = 0x4000;

const SlotRow* Dispatch(const chips::ChipFlags& flags) {
  for (const SlotRow& row : kDispatch) {
    if (flags.IsSet(row.slot)) return &row;
  }
  return nullptr;
}

// The catalog row that stands for a slot: for the shared N3W14 slot the row of the selected
// variant, for the other shared slots their first model (Q4T69 and Q4T82 also stand for Q4T69B
// and Q4T82C, which select the same slot).
const chips::ChipModel* ModelOf(const chips::ChipFlags& flags, int slot) {
  const chips::ChipModel* first = nullptr;
  for (const chips::ChipModel& m : chips::Catalog()) {
    if (m.slot != slot) continue;
    if (first == nullptr) first = &m;
    if (m.loader != chips::Loader::N3W14 || m.variant == flags.Variant()) return &m;
  }
  return first;
}

// Text as the UTF-16 units the window controls held, at most `limit` of them. A byte that
// starts no valid UTF-8 sequence counts as U+FFFD.
std::u16string Utf16Units(std::string_view text, std::size_t limit) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    char32_t cp = 0xFFFD;
    char32_t min = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      len = 2;
      cp = lead & 0x1FU;
      min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      len = 3;
      cp = lead & 0x0FU;
      min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      len = 4;
      cp = lead & 0x07U;
      min = 0x10000;
    } else {
      len = 0;  // a stray continuation byte or no UTF-8 lead at all
    }
    bool valid = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3FU);
    }
    if (len > 1 && valid) valid = cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!valid) {
      cp = 0xFFFD;
      len = 1;
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  if (out.size() > limit) out.resize(limit);  // a surrogate pair cut at the limit
  return out;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Base-16 unsigned conversion with a 32-bit result: blanks, a sign, "0x", then hex digits;
// 0 without digits, 0xFFFFFFFF past 32 bits, a minus sign negates modulo 2^32.
std::uint32_t ParseHex32(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kUidChars));
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] | 0x20) == 'x' && HexDigit(text[i + 2]) >= 0) i += 2;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
    value = value * 16 + static_cast<std::uint64_t>(HexDigit(text[i]));
    if (value > 0xFFFFFFFFULL) {
      overflow = true;
      value = 0xFFFFFFFFULL;  // keeps consuming digits without growing
    }
  }
  if (overflow) return 0xFFFFFFFFU;
  const auto v = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0U - v) : v;
}

// A decimal floating-point number at the start of the text (blanks and a sign allowed); 0 when
// there is none or it does not fit a double.
double ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0.0;
  double x = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), x);
  if (ec != std::errc()) return 0.0;
  return negative ? -x : x;
}

// trunc(x * 1000 - 2) kept as 16 bits. Values no 32-bit integer holds come out as the
// processor's "integer indefinite" 0x80000000 would, that is 0.
std::uint16_t VoltageMilli(std::string_view text) {
  const double v = std::trunc(ParseDecimal(text) * 1000.0 - 2.0);
  if (!(v >= -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(v));
}

using HeaderBlock = std::array<std::uint8_t, kHeaderMax>;

void Put16(HeaderBlock& h, std::size_t at, unsigned v) {
  h[at] = static_cast<std::uint8_t>(v);
  h[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(HeaderBlock& h, std::size_t at, std::uint32_t v) {
  Put16(h, at, v & 0xFFFFU);
  Put16(h, at + 2, v >> 16);
}
std::uint8_t LowByte(int index) { return static_cast<std::uint8_t>(index); }

struct HeaderValues {
  std::uint16_t chipCode;
  std::uint32_t uidBatch;
  std::uint32_t uidIncrement;
  std::uint16_t voltageMilli;
  std::int32_t decodeResult;
};

void FillHeader(Header layout, const HeaderValues& v, const JobInputs& in, HeaderBlock& h) {
  h.fill(0);
  if (layout == Header::None) return;
  if (layout == Header::Q4) {
    Put16(h, 0x02, v.chipCode);
    Put32(h, 0x04, v.uidBatch);
    Put32(h, 0x08, v.uidIncrement);
    Put16(h, 0x0C, v.voltageMilli);
    Put16(h, 0x2A, static_cast<unsigned>(in.clockIndex));
    const std::u16string ckoe = Utf16Units(in.ckoe, kCkoeChars);
    for (std::size_t k = 0; k < ckoe.size(); ++k) h[0x2C + k] = static_cast<std::uint8_t>(ckoe[k]);
    h[0x2F] = in.forceCalibration ? 1 : 0;
    Put16(h, 0x30, static_cast<std::uint32_t>(v.decodeResult) & 0xFFFFU);
    // The radios are tested in page order; the last checked one wins.
    std::uint8_t erase = 0;
    if (in.eraseFull) erase = static_cast<std::uint8_t>(EraseMode::FullChip);
    if (in.eraseSectors) erase = static_cast<std::uint8_t>(EraseMode::Sectors);
    if (in.eraseNone) erase = static_cast<std::uint8_t>(EraseMode::None);
    h[0x32] = erase;
    return;
  }

  // Short, long and charger layouts share their first 26 bytes.
  Put16(h, 0x0A, static_cast<unsigned>(in.freqIndex));
  Put16(h, 0x0E, v.chipCode);
  Put32(h, 0x10, v.uidBatch);
  Put32(h, 0x14, v.uidIncrement);
  Put16(h, 0x18, v.voltageMilli);
  switch (layout) {
    case Header::ShortRecalibrate: Put16(h, 0x1A, in.recalibrateClock ? 1 : 0); break;
    case Header::LongFull: {
      Put16(h, 0x20, (in.calibrateSlowOsc ? 1U : 0U) | (in.calibrateEeprom ? 2U : 0U) | (in.calibrateOp ? 4U : 0U));
      Put16(h, 0x22, in.firmwareSelect == 0 ? 1U : in.firmwareSelect == 1 ? 2U : 0U);
      Put16(h, 0x24, in.autoVoltage ? 1 : 0);
      const std::string_view path = in.firmwarePath;
      const std::size_t cut = path.find_last_of("/\\");
      const std::u16string name = Utf16Units(cut == std::string_view::npos ? path : path.substr(cut + 1),
                                             kFileNameChars);
      for (std::size_t k = 0; k < kFileNameChars; ++k) {
        h[0x26 + k] = k < name.size() ? static_cast<std::uint8_t>(name[k]) : std::uint8_t{'*'};
      }
      Put16(h, 0x3C, static_cast<unsigned>(ParseProfileInt(in.eepromVoltage)));
      Put16(h, 0x3E, static_cast<unsigned>(in.clockIndex));
      break;
    }
    case Header::LongClock: Put16(h, 0x3E, static_cast<unsigned>(in.clockIndex)); break;
    case Header::Charger: {
      const ChargerOptions& c = in.charger;
      h[0x1C] = LowByte(c.icName);
      h[0x1D] = LowByte(c.icNameCheck);
      h[0x1E] = c.printSwitch ? 1 : 0;
      h[0x1F] = LowByte(c.ocp);
      h[0x23] = c.cPortNmos ? 1 : 0;
      h[0x24] = c.dApple ? 1 : 0;
      h[0x25] = c.acApple ? 1 : 0;
      h[0x26] = LowByte(c.qcClass);
      h[0x27] = LowByte(c.cableCompensation);
      break;
    }
    default: break;
  }
}

// Copies `count` bytes; in the 14-bit families word by word, each ANDed with 0x3FFF.
void CopyInto(std::span<std::uint8_t> to, std::span<const std::uint8_t> from, bool words14) {
  if (!words14) {
    std::copy(from.begin(), from.end(), to.begin());
    return;
  }
  for (std::size_t i = 0; i + 1 < from.size(); i += 2) {
    to[i] = from[i];
    to[i + 1] = static_cast<std::uint8_t>(from[i + 1] & 0x3F);
  }
}

// A position word past the job's own bytes (M6A2's 0x800C in a 0x4082-byte job) reads as erased
// flash, never as what an earlier, longer job left in the shared job image.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at + 2 > bytes.size()) return 0xFFFF;
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

Thread ThreadOf(chips::TransferThread thread, std::uint32_t programBytes) {
  switch (thread) {
    case chips::TransferThread::SendBlocksThread: return Thread::SendBlocks;
    case chips::TransferThread::SendPagesThread: return Thread::SendPages;
    case chips::TransferThread::BlocksOrImage:
      return programBytes == kBlocksImage ? Thread::SendBlocks : Thread::SendImage;
    case chips::TransferThread::SendImageThread: break;
  }
  return Thread::SendImage;
}

}  // namespace

JobTraits TraitsOf(const chips::ChipFlags& flags) {
  const SlotRow* row = Dispatch(flags);
  if (row == nullptr) return {};
  const Member& m = *row->member;
  return {m.size == Size::EvenResult ? 0 : row->programBytes, m.size == Size::OtpDouble,
          m.header == Header::LongClock || m.size == Size::EvenResult};
}

std::uint32_t UidValue(std::string_view text) { return ParseHex32(text); }

bool VoltageAccepted(std::string_view text) {
  const std::uint16_t milli = VoltageMilli(text);
  return milli >= kVoltageMin && milli <= kVoltageMax;
}

bool TakesAutoVoltage(const chips::ChipFlags& flags) {
  const SlotRow* row = Dispatch(flags);
  return row != nullptr && row->member->headerHw == Header::LongFull;
}

PreparedJob PrepareJob(const chips::ChipFlags& flags, const JobInputs& in, bool hwVersionSeen,
                       image::ImageWorkspace& ws, JobImageBuffer& jobImage, const SettingWriter& writeSetting) {
  return PrepareJob(flags, in, image::LoadFirmwareFile(in.firmwarePath), hwVersionSeen, ws, jobImage, writeSetting);
}

PreparedJob PrepareJob(const chips::ChipFlags& flags, const JobInputs& in, const image::FirmwareFile& firmware,
                       bool hwVersionSeen, image::ImageWorkspace& ws, JobImageBuffer& jobImage,
                       const SettingWriter& writeSetting) {
  PreparedJob job;
  const auto save = [&writeSetting](std::string_view key, std::string_view value) {
    if (writeSetting) writeSetting(key, value);
  };

  // With no chip there is no loader; the dispatch would otherwise fall through to a K2 loader
  // without a K2 model.
  const SlotRow* row = Dispatch(flags);
  const chips::ChipModel* model = row != nullptr ? ModelOf(flags, row->slot) : nullptr;
  if (model == nullptr) {
    job.log.emplace_back(lang::Tr(kNoChip));
    return job;
  }
  job.chipModel = model->model;

  const chips::DecodeRun run = chips::OnDecodeConfig(flags, firmware, ws);
  job.log = run.output.log;
  job.decoded = run.output;
  job.firmwareSha256 = firmware.sha256;
  job.damaged = run.output.damaged;
  job.decodeResult = ws.decodeResult;
  if (run.status < 0) return job;  // the decoder has said why
  // A failed read leaves result 0 and the previous file's bytes: never burn those.
  if (!run.output.readOk) {
    job.log.emplace_back(lang::Tr(kUnreadable));
    return job;
  }
  // The reader takes damaged records as it always has, but an OTP chip is burnt for good: the
  // user must have seen the damage and chosen to go on.
  if (!job.damaged.empty() && !in.acceptDamagedFile) {
    job.log.push_back(image::Format(lang::Tr(kDamaged), static_cast<int>(job.damaged.size())));
    job.warning = job.log.back();
    return job;
  }

  const Member& member = *row->member;
  std::uint32_t n = row->programBytes;
  if (member.size == Size::OtpDouble && ws.decodeResult == kFullOtpWords) n *= 2;
  if (member.size == Size::EvenResult) n = static_cast<std::uint32_t>(2 * (ws.decodeResult / 2));
  const std::uint32_t trailerAt = member.trailerAt != 0 ? member.trailerAt : n;
  const std::uint32_t span = member.configBytes != 0 ? trailerAt + kTrailerSize : n;
  const std::uint32_t length = n + member.tail;
  const Header layout = hwVersionSeen ? member.headerHw : member.header;
  const std::size_t reach = std::max({std::size_t{length}, std::size_t{span} + 2,
                                       std::size_t{trailerAt} + kHeaderInTrailer + HeaderSize(layout)});
  if (n > ws.image.size() || member.staging + member.configBytes > ws.image.size() ||
      reach > jobImage.bytes.size()) {
    job.log.emplace_back(lang::Tr(kTooLarge));
    return job;
  }

  std::span<std::uint8_t> out(jobImage.bytes);
  const std::span<const std::uint8_t> source(ws.image);
  CopyInto(out.subspan(0, n), source.subspan(0, n), member.words14);
  if (member.configBytes != 0) {
    CopyInto(out.subspan(trailerAt, member.configBytes), source.subspan(member.staging, member.configBytes),
             member.words14);
  }

  // The settings keep the texts as typed, even when the voltage is refused below.
  save(kKeyUidBatch, in.uidBatch);
  const std::uint32_t uidBatch = ParseHex32(in.uidBatch);
  save(kKeyUidIncrement, in.uidIncrement);
  const std::uint32_t uidIncrement = ParseHex32(in.uidIncrement);
  save(kKeyVoltage, in.voltage);
  const std::uint16_t voltageMilli = VoltageMilli(in.voltage);

  const bool autoVoltage = layout == Header::LongFull && in.autoVoltage;
  if (!autoVoltage && (voltageMilli < kVoltageMin || voltageMilli > kVoltageMax)) {
    job.log.emplace_back(lang::Tr(kVoltageWarning));
    job.warning = job.log.back();
    return job;
  }

  save(kKeyFreq, std::to_string(in.freqIndex));
  job.freqIndex = in.freqIndex;

  if (layout != Header::None) {
    const chips::ChipCode code = model->code.value_or(chips::ChipCode{0, 0});
    const HeaderValues values{IsLong(layout) ? code.longLayout : code.shortLayout, uidBatch, uidIncrement, voltageMilli,
                              ws.decodeResult};
    HeaderBlock header;
    FillHeader(layout, values, in, header);
    std::copy_n(header.begin(), HeaderSize(layout), out.begin() + trailerAt + kHeaderInTrailer);
  }

  const std::span<const std::uint8_t> summed = out.subspan(0, span);
  const std::uint16_t transfer =
      member.transfer == Sum::Image14 ? image::ImageCrc14(summed) : image::CrcModbusSwapped(summed);
  out[span] = static_cast<std::uint8_t>(transfer);
  out[span + 1] = static_cast<std::uint8_t>(transfer >> 8);
  switch (member.shown) {
    case Shown::Plain: job.shownChecksum = image::DisplayChecksum(summed, image::DisplayKind::Plain); break;
    case Shown::Blanked8: job.shownChecksum = image::DisplayChecksum(summed, image::DisplayKind::Blanked8); break;
    case Shown::Blanked14: job.shownChecksum = image::DisplayChecksum(summed, image::DisplayKind::Blanked14); break;
    case Shown::Transfer: job.shownChecksum = transfer; break;
  }

  job.ok = true;
  job.image.assign(out.begin(), out.begin() + length);
  job.length = length;
  job.programBytes = n;
  job.thread = ThreadOf(model->thread, n);
  job.transferChecksum = transfer;
  job.jobWord2010 = Word(job.image, 0x2010);
  job.jobWord800C = Word(job.image, 0x800C);
  return job;
}

std::vector<image::DamagedRecord> DamagedRecords(const chips::ChipFlags& flags, const std::string& firmwarePath) {
  return DamagedRecords(flags, image::LoadFirmwareFile(firmwarePath));
}

std::vector<image::DamagedRecord> DamagedRecords(const chips::ChipFlags& flags, const image::FirmwareFile& firmware) {
  auto ws = std::make_unique<image::ImageWorkspace>();
  return chips::OnDecodeConfig(flags, firmware, *ws).output.damaged;
}

}  // namespace torvex::jobs
