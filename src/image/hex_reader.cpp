#include "image/hex_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "image/container.h"
#include "image/text.h"

namespace torvex::image {
namespace {

constexpr char kOpenFail[] = "File Open Fail %s";
constexpr char kOpenFile[] = "Open File:%s\n";
constexpr char kBadHex[] = "Error Hex file !!!!";

enum class Region { Program, Config, Id, Eeprom };

// Characters come from a file or from a decrypted payload; -1 marks the end of either.
class MemorySource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
  int Get() { return m_pos < m_bytes.size() ? m_bytes[m_pos++] : -1; }
  std::size_t Position() const { return m_pos; }
  bool AtEnd() const { return m_pos >= m_bytes.size(); }

 private:
  std::span<const std::uint8_t> m_bytes;
  std::size_t m_pos = 0;
};

// Hex digits as the programmer tooling has always read them: anything that is not 0-9 or a-f
// counts as c - 0x37, so upper-case digits work and other characters are not rejected (but the
// record is reported as damaged).
struct Digit {
  int value;
  bool hex;
};

constexpr std::array<Digit, 256> kDigits = [] {
  std::array<Digit, 256> digits{};
  for (int c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9') digits[c] = {c - '0', true};
    else if (c >= 'a' && c <= 'f') digits[c] = {c - 'a' + 10, true};
    else digits[c] = {c - 0x37, c >= 'A' && c <= 'F'};
  }
  return digits;
}();

// A character as the damage line names it: printable ones quoted, others by their code.
std::string CharacterText(int c) {
  if (c > 0x20 && c < 0x7F) return Format("'%c'", c);
  return Format("0x%02X", c);
}

enum class Step { Next, EndOfFile, Failed };

template <typename Source>
class Parser {
 public:
  Parser(Source& src, ImageWorkspace& ws, const ReadOptions& options, LogLines& log, bool container)
      : m_src(src), m_ws(ws), m_options(options), m_log(log), m_container(container) {}

  // Parses one record after its ':'.
  Step Record() {
    ++m_line;
    m_sum = 0;
    m_badCharacter.reset();
    m_placement.clear();
    int count = 0, hi = 0, lo = 0, type = 0;
    if (!Byte(count) || !Byte(hi) || !Byte(lo) || !Byte(type)) return CutShort();
    const int address = (hi << 8) | lo;
    m_lastCount = count;
    if (type == 0x01) {
      CheckSum();
      return Step::EndOfFile;
    }

    if (type == 0x05 && m_options.skipType05) {
      for (int i = 0; i < count; ++i) {
        int ignored = 0;
        if (!Byte(ignored)) return CutShort();
      }
      return LineEnd();
    }

    if (type == 0x04) {
      if (count != 2) {
        return Refuse(Format("Extended address record with %d data bytes, 2 expected", count));
      }
      int d0 = 0, d1 = 0;
      if (!Byte(d0) || !Byte(d1)) return CutShort();
      m_region = RegionFor(d0, d1);
      m_upper = d0 << 8 | d1;
      return LineEnd();
    }

    if (Step s = CheckBounds(address, count); s == Step::Failed) return s;
    // Stored where the tooling always stored it (files in use may rely on that), but a record
    // that is no data, or data for an address no region holds, is not where the file says.
    if (count > 0) m_placement = Misplaced(type, address);
    for (int i = 0; i < count; ++i) {
      int b = 0;
      if (!Byte(b)) return CutShort();
      Store(address, i, static_cast<std::uint8_t>(b));
    }
    // The highest program byte, whatever order the records come in; for a file in ascending
    // order that is the last record's end, as it always was.
    if (m_region == Region::Program && count > 0) {
      const std::int32_t end = address + count;
      if (type == 0x00) m_programExtent = std::max(m_programExtent.value_or(0), end);
      m_programEnd = std::max(m_programEnd.value_or(0), end);
    }
    return LineEnd();
  }

  std::vector<DamagedRecord> TakeDamaged() { return std::move(m_damaged); }

  std::optional<std::int32_t> Figure() const {
    switch (m_options.figure) {
      case SizeFigure::FamilyB: return m_programExtent;
      case SizeFigure::FamilyE:
        if (!m_programEnd) return std::nullopt;
        return *m_programEnd & 0xFFFF;
      case SizeFigure::LastCount: return m_lastCount;
      case SizeFigure::None: break;
    }
    return std::nullopt;
  }

 private:
  // Two digits, added to the record's sum; a character that is no hex digit still gives a
  // value, as it always did, and marks the record as damaged.
  bool Byte(int& out) {
    const int a = m_src.Get();
    const int b = m_src.Get();
    if (a < 0 || b < 0) return false;
    const Digit& high = kDigits[static_cast<std::size_t>(a)];
    const Digit& low = kDigits[static_cast<std::size_t>(b)];
    if (!(high.hex && low.hex) && !m_badCharacter) m_badCharacter = high.hex ? b : a;
    out = (high.value * 16 + low.value) & 0xFF;
    m_sum += out;
    return true;
  }

  // The checksum digits: the record's bytes and its checksum add up to 0 mod 256. A damaged
  // record is logged and listed; it is read all the same.
  void CheckSum() {
    const int before = m_sum;
    int checksum = 0;
    const bool present = Byte(checksum);
    std::string placement = std::exchange(m_placement, {});
    if (present && !m_badCharacter && (m_sum & 0xFF) == 0 && placement.empty()) return;
    std::string problem;
    if (m_badCharacter) problem = "character " + CharacterText(*m_badCharacter) + " is no hex digit";
    if (!present) {
      problem += std::string(problem.empty() ? "" : ", ") + "checksum missing";
    } else if ((m_sum & 0xFF) != 0) {
      problem += (problem.empty() ? "" : ", ") +
                 Format("checksum 0x%02X, the record calls for 0x%02X", checksum, (0x100 - (before & 0xFF)) & 0xFF);
    }
    if (!placement.empty()) problem += (problem.empty() ? "" : ", ") + placement;
    if (problem.empty()) return;
    m_damaged.push_back({m_line, Format("Hex record in line %d is damaged: %s", m_line, problem.c_str())});
    m_log.push_back(m_damaged.back().text);
  }

  // The checksum, then CR LF or a lone LF.
  Step LineEnd() {
    CheckSum();
    if (m_src.Get() != '\n') m_src.Get();
    return Step::Next;
  }

  static Region RegionFor(int d0, int d1) {
    if (d0 != 0x00) return Region::Program;
    switch (d1) {
      case 0x30: return Region::Config;
      case 0x20: return Region::Id;
      case 0xF0: return Region::Eeprom;
      default: return Region::Program;
    }
  }

  // What is wrong with where a data record's bytes go; empty when they go where the file says.
  std::string Misplaced(int type, int address) const {
    const char* what = type == 0x02   ? "type 02 (extended segment address)"
                       : type == 0x03 ? "type 03 (start segment address)"
                       : type == 0x05 ? "type 05 (start linear address)"
                                      : nullptr;
    const char* area = "program";
    switch (m_region) {
      case Region::Program: area = "program"; break;
      case Region::Config: area = "configuration"; break;
      case Region::Id: area = "ID"; break;
      case Region::Eeprom: area = "EEPROM"; break;
    }
    const bool addressed = m_region == Region::Program || m_region == Region::Eeprom;
    const std::string at = addressed ? Format(" at 0x%04X", address) : std::string();
    if (what != nullptr) return Format("%s is no data record, its bytes were stored as %s data%s", what, area, at.c_str());
    if (type != 0x00) return Format("type %02X is no record type, its bytes were stored as %s data%s", type, area, at.c_str());
    if (m_region == Region::Program && m_upper != 0) {
      return Format("upper address 0x%04X is no region of the chip, its bytes were stored at program address 0x%04X",
                    m_upper, address);
    }
    return {};
  }

  Step CheckBounds(int address, int count) {
    switch (m_region) {
      case Region::Program:
        if (address + count > static_cast<int>(kImageSize)) {
          return Refuse(Format("Hex record at 0x%04X with %d bytes runs past address 0xFFFF",
                               address, count));
        }
        break;
      case Region::Config:
        if (count > static_cast<int>(kConfigAreaSize)) {
          return Refuse(Format("Configuration record of %d bytes, at most 20 allowed", count));
        }
        break;
      case Region::Id:
        if (count > static_cast<int>(kIdAreaSize)) {
          return Refuse(Format("ID record of %d bytes, at most 8 allowed", count));
        }
        break;
      case Region::Eeprom:
        if (address + count > static_cast<int>(kEepromAreaSize)) {
          return Refuse(Format("EEPROM record at 0x%04X with %d bytes lies beyond address 0x1FF",
                               address, count));
        }
        break;
    }
    return Step::Next;
  }

  void Store(int address, int i, std::uint8_t b) {
    switch (m_region) {
      case Region::Program: m_ws.image[static_cast<std::size_t>(address + i)] = b; break;
      case Region::Config: m_ws.configArea[static_cast<std::size_t>(i)] = b; break;
      case Region::Id: m_ws.idArea[static_cast<std::size_t>(i)] = b; break;
      case Region::Eeprom: m_ws.eepromArea[static_cast<std::size_t>(address + i)] = b; break;
    }
  }

  Step Refuse(std::string line) {
    m_log.push_back(std::move(line));
    return Step::Failed;
  }

  Step CutShort() {
    return Refuse(m_container ? "Error Hex file !!!! (record cut short at the end of the container)"
                              : kBadHex);
  }

  Source& m_src;
  ImageWorkspace& m_ws;
  const ReadOptions& m_options;
  LogLines& m_log;
  bool m_container;
  Region m_region = Region::Program;
  int m_upper = 0;          // of the last type 04 record
  std::string m_placement;  // what is wrong with the current record's destination
  std::optional<std::int32_t> m_programExtent;  // type 00 records only
  std::optional<std::int32_t> m_programEnd;     // any data record
  std::optional<std::int32_t> m_lastCount;
  int m_line = 0;
  int m_sum = 0;
  std::optional<int> m_badCharacter;
  std::vector<DamagedRecord> m_damaged;
};

// The text form: every record starts with ':' right after the previous one's line end, and the
// file must close with an end-of-file record.
template <typename Source>
ReadResult ParseText(Source& src, ImageWorkspace& ws, const ReadOptions& options, LogLines& log) {
  Parser<Source> parser(src, ws, options, log, false);
  while (src.Get() == ':') {
    switch (parser.Record()) {
      case Step::EndOfFile: return {true, parser.Figure(), parser.TakeDamaged()};
      case Step::Failed: return {false, std::nullopt, parser.TakeDamaged()};
      case Step::Next: break;
    }
  }
  log.emplace_back(kBadHex);
  return {false, std::nullopt, parser.TakeDamaged()};
}

ReadResult ParsePayload(std::span<const std::uint8_t> payload, ImageWorkspace& ws,
                        const ReadOptions& options, LogLines& log) {
  MemorySource src(payload);
  Parser<MemorySource> parser(src, ws, options, log, true);
  while (!src.AtEnd()) {
    // Silent, as containers have always failed.
    if (src.Get() != ':') return {false, std::nullopt, parser.TakeDamaged()};
    const Step step = parser.Record();
    if (step == Step::EndOfFile) break;
    if (step == Step::Failed) return {false, std::nullopt, parser.TakeDamaged()};
  }
  ReadResult result{true, parser.Figure(), parser.TakeDamaged()};
  if (options.figure == SizeFigure::FamilyB) result.figure = static_cast<std::int32_t>(payload.size());
  return result;
}

// Bytes no record covers read back as erased flash.
void FillProgramImage(ImageWorkspace& ws) {
  std::fill(ws.image.begin(), ws.image.begin() + kImageSize, std::uint8_t{0xFF});
}

// Logs why a file can't be read at all; true when it was read.
bool ReportUnreadable(const FirmwareFile& file, LogLines& log) {
  const char* path = file.path.c_str();
  switch (file.read) {
    case FileRead::Ok: return true;
    case FileRead::Missing: log.push_back(Format(kOpenFail, path)); break;
    case FileRead::Directory: log.push_back(Format(kOpenFail, path) + " (it is a directory)"); break;
    case FileRead::Empty: log.push_back(Format("Error Hex file !!!! (%s is empty)", path)); break;
    case FileRead::TooLarge:
      log.push_back(Format("Error Hex file !!!! (%s has %llu bytes, more than any firmware file)", path,
                           static_cast<unsigned long long>(file.size)));
      break;
  }
  return false;
}

}  // namespace

bool IsContainerPath(std::string_view path) {
  return path.size() >= 3 && path.substr(path.size() - 3) == "bin";
}

ReadResult ReadContainer(std::span<const std::uint8_t> file, ImageWorkspace& ws, const ReadOptions& options,
                         LogLines& log) {
  std::string error;
  std::optional<ContainerPayload> payload = LoadHexContainer(file, error);
  if (!payload) {
    if (!error.empty()) log.push_back(error);
    return {};
  }
  FillProgramImage(ws);
  if (payload->bytes.empty()) {
    ws.eepromArea.fill(0);
    return {};
  }
  return ParsePayload(payload->bytes, ws, options, log);
}

ReadResult ReadHexText(std::span<const std::uint8_t> text, ImageWorkspace& ws,
                       const ReadOptions& options, LogLines& log) {
  FillProgramImage(ws);
  MemorySource src(text);
  return ParseText(src, ws, options, log);
}

ReadResult ReadFirmware(const FirmwareFile& file, ImageWorkspace& ws, const ReadOptions& options, LogLines& log) {
  if (IsContainerPath(file.path)) {
    if (file.read == FileRead::TooLarge || (file.read == FileRead::Ok && file.size > kContainerMaxFile)) {
      log.push_back(Format("Container too large: %s has %llu bytes, at most %d are allowed", file.path.c_str(),
                           static_cast<unsigned long long>(file.size), static_cast<int>(kContainerMaxFile)));
      return {};
    }
    if (!ReportUnreadable(file, log)) return {};
    return ReadContainer(file.bytes, ws, options, log);
  }
  FillProgramImage(ws);
  if (!ReportUnreadable(file, log)) return {};
  log.push_back(Format(kOpenFile, file.path.c_str()));
  MemorySource src(file.bytes);
  return ParseText(src, ws, options, log);
}

ReadResult ReadFirmwareFile(const std::string& path, ImageWorkspace& ws, const ReadOptions& options,
                            LogLines& log) {
  return ReadFirmware(LoadFirmwareFile(path), ws, options, log);
}

}  // namespace torvex::image
