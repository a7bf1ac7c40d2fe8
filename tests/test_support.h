// Small helpers for building firmware files in tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace torvex::test {

// Intel HEX records with correct checksums; line end chosen per builder.
class HexBuilder {
 public:
  explicit HexBuilder(std::string eol = "\r\n") : m_eol(std::move(eol)) {}

  HexBuilder& Record(int type, int address, const std::vector<std::uint8_t>& data) {
    std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF, type);
    m_text += buf;
    for (const std::uint8_t b : data) {
      std::snprintf(buf, sizeof buf, "%02X", b);
      m_text += buf;
      sum = static_cast<std::uint8_t>(sum + b);
    }
    std::snprintf(buf, sizeof buf, "%02X", static_cast<std::uint8_t>(-sum) & 0xFF);
    m_text += buf + m_eol;
    return *this;
  }
  HexBuilder& Data(int address, const std::vector<std::uint8_t>& data) { return Record(0, address, data); }
  HexBuilder& Upper(int upper) {
    return Record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
  }
  // The five configuration words, little-endian, as a configuration-region record.
  HexBuilder& ConfigWords(std::vector<std::uint16_t> words) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t w : words) {
      bytes.push_back(static_cast<std::uint8_t>(w));
      bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    Upper(0x0030);
    Data(0, bytes);
    return Upper(0x0000);
  }
  HexBuilder& Raw(const std::string& text) {
    m_text += text;
    return *this;
  }
  std::string End() { return m_text + ":00000001FF" + m_eol; }
  const std::string& Text() const { return m_text; }

 private:
  std::string m_eol;
  std::string m_text;
};

// A scratch directory removed with the fixture.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvex-test-XXXXXX").string();
    m_path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(m_path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Write(const std::string& name, const std::string& content) const {
    return Write(name, std::vector<std::uint8_t>(content.begin(), content.end()));
  }
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& content) const {
    const std::string path = (m_path / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(content.size()));
    return path;
  }
  std::string Path(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

// A checked-in sample firmware of one chip family ("family-g.hex"); ctest names the directory.
inline std::string Sample(char family) {
  const char* dir = std::getenv("TORVEX_SAMPLES");
  if (dir == nullptr) std::fprintf(stderr, "TORVEX_SAMPLES names the samples directory (ctest sets it)\n");
  return std::string(dir != nullptr ? dir : ".") + "/family-" + family + ".hex";
}

}  // namespace torvex::test
