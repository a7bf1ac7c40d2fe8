#include "image/crc.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace {

namespace img = torvex::image;

// CRCs -----------------------------------------------------------------------------------------

constexpr std::size_t kCrcBytes = 64 * 1024;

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
  const auto kind = static_cast<img::DisplayKind>(state.range(0));
  RunCrc(state, [kind](std::span<const std::uint8_t> d) { return img::DisplayChecksum(d, kind); });
}
BENCHMARK(BM_DisplayChecksum)
    ->ArgName("kind")
    ->Arg(static_cast<int>(img::DisplayKind::Plain))
    ->Arg(static_cast<int>(img::DisplayKind::Blanked8))
    ->Arg(static_cast<int>(img::DisplayKind::Blanked14));

}  // namespace
