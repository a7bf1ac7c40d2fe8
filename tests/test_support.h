// Small helpers for building firmware files in tests.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef TORVEX_TIME_SCALE
#define TORVEX_TIME_SCALE 1  // the sanitizer builds define it
#endif

namespace torvex::test {

// The bound of a wait for something that must happen: generous, so that only a hang reaches it,
// and longer in the sanitizer builds, which run several times slower. Waits that must see
// nothing happen keep their own short times.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> HangBound(std::chrono::duration<Rep, Period> d) {
  return d * TORVEX_TIME_SCALE;
}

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

// Write protection stops no root, and CI runs the tests as root: a check of a refusal runs `body`
// in a child that has become an ordinary user (nobody) first. Returns the child's exit code,
// body's result (0..127, e.g. the cases that went wrong as bits); kNoOrdinaryUser when the child
// could not switch users, -1 when it did not exit.
inline constexpr unsigned kNobody = 65534;
inline constexpr int kNoOrdinaryUser = 0x80;
template <typename Body>
int AsOrdinaryUser(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(kNoOrdinaryUser);
    }
    ::_exit(body() & 0x7F);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A checked-in sample firmware of one chip family ("family-g.hex"); ctest names the directory.
inline std::string Sample(char family) {
  const char* dir = std::getenv("TORVEX_SAMPLES");
  if (dir == nullptr) std::fprintf(stderr, "TORVEX_SAMPLES names the samples directory (ctest sets it)\n");
  return std::string(dir != nullptr ? dir : ".") + "/family-" + family + ".hex";
}

}  // namespace torvex::test
