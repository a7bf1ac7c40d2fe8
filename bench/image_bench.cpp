/*
 * Measures the image library in two ways. The first is the throughput of four CRC and checksum
 * routines over the same 64 KiB of seeded random bytes. The second is reading and decoding
 * generated HEX text, once as a plain file and once packed as a container. Inputs are built once
 * per process and written into one temporary directory, so each timing covers the call under test,
 * including the decoder's own file read.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "image/config_decoder.h"
#include "image/container.h"
#include "image/crc.h"

namespace {

namespace img = torvex::image;

// CRCs -----------------------------------------------------------------------------------------

constexpr std::size_t kCrcBytes = 64 * 1024;

// The fixed seed makes the buffer identical on every run, so results compare across builds. The
// static lambda fills it only on first use.
const std::vector<std::uint8_t>& CrcInput() {
  static const std::vector<std::uint8_t> data = [] {
    std::mt19937 gen(12345);
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<std::uint8_t> out(kCrcBytes);
    for (auto& b : out) b = static_cast<std::uint8_t>(dist(gen));
    return out;
  }();
  return data;
}

template <typename Fn>
void RunCrc(benchmark::State& state, Fn fn) {
  // DoNotOptimize on both the input pointer and the result stops the compiler from hoisting the
  // call out of the loop or dropping it. The bytes figure is iterations times 65,536; for example,
  // 1,000 iterations report 65,536,000 bytes.
  const std::span<const std::uint8_t> data = CrcInput();
  for (auto _ : state) {
    benchmark::DoNotOptimize(data.data());
    benchmark::DoNotOptimize(fn(data));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

void BM_CrcXmodem(benchmark::State& state) {
  RunCrc(state, [](std::span<const std::uint8_t> d) { return img::CrcXmodem(d); });
}
BENCHMARK(BM_CrcXmodem);

void BM_CrcModbusSwapped(benchmark::State& state) {
  RunCrc(state, [](std::span<const std::uint8_t> d) { return img::CrcModbusSwapped(d); });
}
BENCHMARK(BM_CrcModbusSwapped);

void BM_CrcModbusSkip(benchmark::State& state) {
  RunCrc(state, [](std::span<const std::uint8_t> d) { return img::CrcModbusSkip(d, 0x8000); });
}
BENCHMARK(BM_CrcModbusSkip);

void BM_ImageCrc14(benchmark::State& state) {
  RunCrc(state, [](std::span<const std::uint8_t> d) { return img::ImageCrc14(d); });
}
BENCHMARK(BM_ImageCrc14);

void BM_DisplayChecksum(benchmark::State& state) {
  // The argument is the enum's integer value cast back, so each registered Arg runs one
  // DisplayKind.
  const auto kind = static_cast<img::DisplayKind>(state.range(0));
  RunCrc(state, [kind](std::span<const std::uint8_t> d) { return img::DisplayChecksum(d, kind); });
}
BENCHMARK(BM_DisplayChecksum)
    ->ArgName("kind")
    ->Arg(static_cast<int>(img::DisplayKind::Plain))
    ->Arg(static_cast<int>(img::DisplayKind::Blanked8))
    ->Arg(static_cast<int>(img::DisplayKind::Blanked14));

// Read + decode --------------------------------------------------------------------------------

// HEX text of `bytes` program bytes in 16-byte records, then the configuration words.
std::string HexText(std::size_t bytes) {
  std::mt19937 gen(777);
  std::string text;
  char buf[64];
  // The checksum is the two's complement of the low byte of the sum of the count, both address
  // bytes, the type and the data. For an end record, that is count 0, address 0 and type 1, so the
  // sum is 1 and the checksum is 0xFF.
  auto record = [&](int type, unsigned address, const std::vector<std::uint8_t>& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + static_cast<unsigned>(type);
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    text += buf;
    for (const std::uint8_t b : data) {
      std::snprintf(buf, sizeof buf, "%02X", b);
      text += buf;
      sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += buf;
  };
  std::vector<std::uint8_t> data(16);
  // Program bytes start at address 0 in 16-byte records, so 64 KiB takes 4,096 records.
  for (std::size_t at = 0; at < bytes; at += 16) {
    for (auto& b : data) b = static_cast<std::uint8_t>(gen());
    record(0, static_cast<unsigned>(at), data);
  }
  // A type 4 record sets the upper address for the configuration words that follow, and the type 1
  // record ends the file.
  record(4, 0, {0x00, 0x30});
  record(0, 0, {0xFF, 0x1F, 0x7F, 0x3E, 0x1F, 0x00, 0x07, 0x00, 0xFE, 0xFF});
  record(1, 0, {});
  return text;
}

// A scratch file that lives as long as the benchmark process.
std::string WriteScratch(const std::string& name, const std::string& content) {
  // Every scratch file shares this one directory, which is created once per process on first call.
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvex-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(tmpl.data()));
  }();
  const std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

void RunDecode(benchmark::State& state, const std::string& path, int instance) {
  // One workspace is reused for every iteration, so its allocation stays outside the timing.
  auto ws = std::make_unique<img::ImageWorkspace>();
  for (auto _ : state) {
    const img::DecodeOutput out = img::DecodeConfig(instance, path, *ws);
    if (!out.readOk) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out.result);
  }
}

// A whole 64 KiB program image as HEX text (about 180 KB), decoded as a Q4T23 would be.
void BM_ReadDecodeHex64K(benchmark::State& state) {
  // The file is written on the first run only and reused by later repetitions.
  static const std::string path = WriteScratch("full.hex", HexText(64 * 1024));
  RunDecode(state, path, 12);
}
BENCHMARK(BM_ReadDecodeHex64K)->Unit(benchmark::kMillisecond);

// The largest container a file may be (just under 64 KiB), decoded likewise.
void BM_ReadDecodeContainer64K(benchmark::State& state) {
  static const std::string path = [] {
    // 0x5A00 bytes is 1,440 records of 45 characters each, about 64,800 characters of text. The
    // abort stops the process if packing fails or the result falls below 60,000 bytes, so the
    // benchmark never times a smaller container than its name says.
    std::string text = HexText(0x5A00);
    const auto packed = img::PackContainer({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!packed || packed->size() < 60000) std::abort();
    return WriteScratch("full.bin", std::string(packed->begin(), packed->end()));
  }();
  RunDecode(state, path, 12);
}
BENCHMARK(BM_ReadDecodeContainer64K)->Unit(benchmark::kMillisecond);

}  // namespace
