#include "jobs/settings.h"

#include "jobs/settings_platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "image/text.h"
#include "lang/lang.h"

namespace torvex::jobs {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

bool IsContinuation(unsigned char c) { return (c & 0xC0U) == 0x80U; }

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (c < 0x80U) {
      ++i;
      continue;
    } else if ((c & 0xE0U) == 0xC0U) {
      length = 2, min = 0x80, code = c & 0x1FU;
    } else if ((c & 0xF0U) == 0xE0U) {
      length = 3, min = 0x800, code = c & 0x0FU;
    } else if ((c & 0xF8U) == 0xF0U) {
      length = 4, min = 0x10000, code = c & 0x07U;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (!IsContinuation(next)) return false;
      code = (code << 6) | (next & 0x3FU);
    }
    // Overlong forms, UTF-16 surrogates and code points past Unicode are not UTF-8.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The file's bytes as UTF-8 text. Files of the Windows tool are in code page 936 unless someone
// saved them as UTF-8 or UTF-16; valid UTF-8 is taken as UTF-8 (short GBK text that happens to
// be valid UTF-8 too cannot be told apart).
std::string DecodeFile(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom)) {
    bytes.remove_prefix(kUtf8Bom.size());
    return IsValidUtf8(bytes) ? std::string(bytes) : ConvertToUtf8(bytes, Encoding::Utf8);
  }
  if (bytes.starts_with(kUtf16LeBom)) {
    return ConvertToUtf8(bytes.substr(kUtf16LeBom.size()), Encoding::Utf16Le);
  }
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return ConvertToUtf8(bytes, Encoding::Legacy);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

bool HasMatchingQuotes(std::string_view text) {
  return text.size() >= 2 && IsQuote(text.front()) && text.front() == text.back();
}

// Values are trimmed, and one pair of matching quotes around them is dropped, as the Windows
// reader did.
std::string_view UnquoteValue(std::string_view raw) {
  std::string_view value = Trim(raw);
  if (HasMatchingQuotes(value)) value = value.substr(1, value.size() - 2);
  return value;
}

// The stored form of a value: quoted when the reader would otherwise trim it or drop its quotes.
std::string QuoteValue(std::string_view value) {
  const bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || HasMatchingQuotes(value));
  return quote ? "\"" + std::string(value) + "\"" : std::string(value);
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The file as lines without their line ends.
struct Document {
  std::vector<std::string> lines;
  bool crlf = false;  // the file's first line end was "\r\n"; kept when it is written back
};

Document Split(std::string_view text) {
  Document doc;
  const std::size_t firstBreak = text.find('\n');
  doc.crlf = firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r';
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    doc.lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return doc;
}

std::string Join(const Document& doc) {
  const std::string_view eol = doc.crlf ? "\r\n" : "\n";
  std::string out;
  for (const std::string& line : doc.lines) {
    out += line;
    out += eol;
  }
  return out;
}

// The section name of a header line ("[name]"), or nothing for any other line.
std::optional<std::string_view> HeaderName(std::string_view line) {
  line = Trim(line);
  if (!line.starts_with('[')) return std::nullopt;
  line.remove_prefix(1);
  return Trim(line.substr(0, line.find(']')));
}

struct KeyLine {
  std::string_view key;
  std::string_view rawValue;
};

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{Trim(line.substr(0, eq)), line.substr(eq + 1)};
}

// Where a section lies: its header line and the line after its last line.
struct SectionRange {
  std::size_t header = 0;
  std::size_t end = 0;
};

// The first section of that name; later duplicates are never looked at.
std::optional<SectionRange> FindSection(const Document& doc, std::string_view section) {
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const auto name = HeaderName(doc.lines[i]);
    if (!name || !SameName(*name, section)) continue;
    std::size_t end = i + 1;
    while (end < doc.lines.size() && !HeaderName(doc.lines[end])) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

std::optional<std::size_t> FindKey(const Document& doc, const SectionRange& range, std::string_view key) {
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    const auto parsed = ParseKeyLine(doc.lines[i]);
    if (parsed && SameName(parsed->key, key)) return i;
  }
  return std::nullopt;
}

void Assign(Document& doc, std::string_view section, std::string_view key, std::string_view value) {
  const std::string line = std::string(key) + "=" + QuoteValue(value);
  const auto range = FindSection(doc, section);
  if (!range) {
    doc.lines.push_back("[" + std::string(section) + "]");
    doc.lines.push_back(line);
    return;
  }
  if (const auto at = FindKey(doc, *range, key)) {
    // Keep the key as the file spells it; only the value changes.
    doc.lines[*at] = std::string(ParseKeyLine(doc.lines[*at])->key) + "=" + QuoteValue(value);
    return;
  }
  // After the section's last non-blank line, so blank lines between sections stay between them.
  std::size_t insertAt = range->end;
  while (insertAt > range->header + 1 && Trim(doc.lines[insertAt - 1]).empty()) --insertAt;
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
}

struct PathListKeys {
  std::string_view count;
  std::string_view paths;
};

PathListKeys KeysOf(PathList list) {
  switch (list) {
    case PathList::Hex: return {"FileCountHex", "FilePathHex"};
    case PathList::Bin: return {"FileCountBin", "FilePathBin"};
    case PathList::Eeprom: return {"FileCountEEprom", "FilePathEEprom"};
    case PathList::InitConfig: return {"FileCountInitConfig", "FilePathInitConfig"};
  }
  return {"FileCountHex", "FilePathHex"};
}

std::size_t CharCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(static_cast<unsigned char>(c)); }));
}

}  // namespace

std::filesystem::path DefaultSettingsPath() { return ExecutableDirectory() / kSettingsFileName; }

int ParseProfileInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // clamps below either way
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string CutToChars(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsContinuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == chars) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

SettingsFile::SettingsFile(std::filesystem::path path, FailureReport report)
    : m_path(std::move(path)), m_report(std::move(report)) {}

bool SettingsFile::Exists() const {
  std::error_code error;
  return std::filesystem::is_regular_file(m_path, error);
}

std::string SettingsFile::ReadLocked(std::string_view section, std::string_view key, std::string_view fallback,
                                     std::size_t chars, bool* found) const {
  if (found != nullptr) *found = false;
  std::string bytes;
  int error = 0;
  if (ReadBytes(m_path, bytes, error) != ReadOutcome::Read) return CutToChars(fallback, chars);
  const Document doc = Split(DecodeFile(bytes));
  const auto range = FindSection(doc, Trim(section));
  if (!range) return CutToChars(fallback, chars);
  const auto at = FindKey(doc, *range, Trim(key));
  if (!at) return CutToChars(fallback, chars);
  if (found != nullptr) *found = true;
  return CutToChars(UnquoteValue(ParseKeyLine(doc.lines[*at])->rawValue), chars);
}

std::string SettingsFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view fallback) const {
  const std::lock_guard lock(m_mutex);
  return ReadLocked(section, key, fallback, kValueChars, nullptr);
}

int SettingsFile::ReadInt(std::string_view section, std::string_view key, int fallback) const {
  bool found = false;
  std::string text;
  {
    const std::lock_guard lock(m_mutex);
    text = ReadLocked(section, key, {}, kValueChars, &found);
  }
  return found ? ParseProfileInt(text) : fallback;
}

bool SettingsFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const Assignment one{key, value};
  return Write(section, std::span(&one, 1));
}

bool SettingsFile::WriteInt(std::string_view section, std::string_view key, int value) {
  return WriteString(section, key, std::to_string(value));
}

bool SettingsFile::Write(std::string_view section, std::span<const Assignment> assignments) {
  std::string failure;
  bool ok = false;
  {
    const std::lock_guard lock(m_mutex);
    const std::string where = image::Format(lang::Tr("设置文件 %s 保存失败: "), m_path.string().c_str());
    section = Trim(section);
    if (section.empty() || section.find(']') != std::string_view::npos || HasLineBreak(section)) {
      failure = where + image::Format(lang::Tr("无效的节名 \"%s\""), std::string(section).c_str());
    }
    for (const Assignment& a : assignments) {
      if (!failure.empty()) break;
      const std::string_view key = Trim(a.key);
      if (key.empty() || key.starts_with('[') || key.find('=') != std::string_view::npos || HasLineBreak(key)) {
        failure = where + image::Format(lang::Tr("无效的键名 \"%s\""), std::string(key).c_str());
      } else if (HasLineBreak(a.value)) {
        failure = where + image::Format(lang::Tr("%s/%s 的值含有换行"), std::string(section).c_str(),
                                        std::string(key).c_str());
      }
    }
    // Another process (the window, torvex-cli) may be writing the same file: take turns, so
    // neither writes back what it read before the other's change.
    FileLock fileLock;
    if (failure.empty()) {
      if (const int error = fileLock.Acquire(m_path); error != 0) failure = where + ErrorText(error);
    }
    if (failure.empty()) {
      std::string bytes;
      int error = 0;
      const ReadOutcome outcome = ReadBytes(m_path, bytes, error);
      if (outcome == ReadOutcome::Failed) {
        // Rewriting a file we could not read would lose everything in it.
        failure = where + image::Format(lang::Tr("无法读取 (%s)"), ErrorText(error).c_str());
      } else {
        Document doc = Split(outcome == ReadOutcome::Read ? DecodeFile(bytes) : std::string());
        for (const Assignment& a : assignments) Assign(doc, section, Trim(a.key), a.value);
        error = WriteBytes(m_path, Join(doc));
        if (error == 0) {
          ok = true;
        } else {
          failure = where + ErrorText(error);
        }
      }
    }
    if (!ok) fileLock.DiscardCreated();
    if (!ok) m_anyFailed = true;
    // One report for a run of failed writes (a job writes several keys), again after a write
    // went through.
    if (!ok && m_failing) failure.clear();
    m_failing = !ok;
  }
  // Outside the lock, so the receiver of the message may use this file.
  if (!failure.empty()) Report(std::move(failure));
  return ok;
}

void SettingsFile::Report(std::string message) {
  if (m_report) {
    m_report(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

PathListRead SettingsFile::LoadPathList(PathList list) {
  const PathListKeys keys = KeysOf(list);
  int count = 0;
  std::string text;
  {
    const std::lock_guard lock(m_mutex);
    count = ParseProfileInt(ReadLocked(kSectionOpenFile, keys.count, {}, kValueChars, nullptr));
    text = ReadLocked(kSectionOpenFile, keys.paths, {}, kPathListChars, nullptr);
  }
  PathListRead read;
  std::string_view rest = text;
  for (int pass = 0; pass < count; ++pass) {
    const std::size_t mark = rest.find('?');
    // Once a pass takes nothing, every later pass sees the same text and takes nothing too.
    if (mark == std::string_view::npos || mark == 0) break;
    read.entries.emplace_back(rest.substr(0, mark));
    rest.remove_prefix(mark + 1);
  }
  if (static_cast<long long>(read.entries.size()) != count) {
    read.entries.clear();
    read.discarded = true;
    const Assignment empty[] = {{keys.count, {}}, {keys.paths, {}}};
    Write(kSectionOpenFile, empty);
  }
  return read;
}

bool SettingsFile::SavePathList(PathList list, std::span<const std::string> entries) {
  const PathListKeys keys = KeysOf(list);
  std::string paths;
  int count = 0;
  for (const std::string& entry : entries) {
    if (entry.empty() || entry.find('?') != std::string::npos || HasLineBreak(entry)) continue;
    if (CharCount(paths) + CharCount(entry) + 1 > kPathListChars) break;
    paths += entry;
    paths += '?';
    ++count;
  }
  const std::string countText = std::to_string(count);
  const Assignment both[] = {{keys.count, countText}, {keys.paths, paths}};
  return Write(kSectionOpenFile, both);
}

}  // namespace torvex::jobs
