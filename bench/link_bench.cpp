// Status decoding without any window work: how many programmer packets the receiver can turn
// into effects per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "link/status_decoder.h"

namespace {

namespace link = torvex::link;

// The chip names come from string literals, which live for the whole program, so the views stay
// valid.
struct Sample {
  std::string_view chip;
  link::Packet packet;
};

// Builds a zeroed packet with the header at byte 0 and the code at byte 2, then writes each listed
// byte at its given index.
link::Packet Status(std::uint8_t code, std::vector<std::pair<std::size_t, std::uint8_t>> bytes = {}) {
  link::Packet p{};
  p[0] = link::kPacketHeader;
  p[2] = code;
  for (const auto& [at, value] : bytes) p[at] = value;
  return p;
}

// What a day on the line looks like: connect and version checks, then programming runs on a
// few chip families. Block acknowledgements dominate, one run in eight fails somewhere.
std::vector<Sample> SessionMix() {
  std::vector<Sample> mix;
  // Each chip gets 3 setup packets and 8 runs. A run has 26 fixed packets plus 3 more, or 2 on the
  // failing run, so each chip gives 7×29 + 28 + 3 = 234 packets and the whole mix has 936.
  for (const std::string_view chip : {"K2B4", "N3W14V2", "Q4T23", "M6A2"}) {
    mix.push_back({chip, Status(0xFF)});
    mix.push_back({chip, Status(0x1B, {{12, 0xC0}, {13, 0xAD}, {14, 0x15}, {15, 0x20}})});
    mix.push_back({chip, Status(0x49)});
    for (int run = 0; run < 8; ++run) {
      mix.push_back({chip, Status(0x64)});
      mix.push_back({chip, Status(0x00)});
      mix.push_back({chip, Status(0x13, {{3, 0x5A}, {4, 0x13}, {5, 0x88}})});
      mix.push_back({chip, Status(0x3D, {{3, 0x21}, {4, 0x03}, {5, 0xE8}})});
      mix.push_back({chip, Status(0x28, {{3, 0x40}, {4, 0x05}, {5, 0x14}})});
      mix.push_back({chip, Status(0x29, {{3, 0x41}, {4, 0x08}, {5, 0x66}})});
      mix.push_back({chip, Status(0x05)});
      for (int block = 0; block < 16; ++block) mix.push_back({chip, Status(0x0D)});
      mix.push_back({chip, Status(0x71)});
      mix.push_back({chip, Status(0x73)});
      mix.push_back({chip, Status(0x75)});
      // Run 3 is the one run in eight that ends differently.
      if (run == 3) {
        mix.push_back({chip, Status(0x08, {{6, 0x10}, {7, 0x02}, {8, 0xFF}, {10, 0x3F}})});
        mix.push_back({chip, Status(0x8E)});
      } else {
        mix.push_back({chip, Status(0x77)});
        mix.push_back({chip, Status(0x09)});
        mix.push_back({chip, Status(0x8B)});
      }
    }
  }
  return mix;
}

void BM_DecodeSessionMix(benchmark::State& state) {
  const std::vector<Sample> mix = SessionMix();
  // The snapshot fields stay fixed; only the packet and the chip change between iterations.
  link::DecoderInput in;
  in.elapsedMs = 37;
  in.attemptCount = 120;
  in.okCount = 110;
  in.ngCount = 9;
  in.progressSteps = true;
  std::size_t next = 0;
  for (auto _ : state) {
    const Sample& s = mix[next];
    // Steps through the mix and wraps to the start, so every 936 iterations decode the whole mix
    // once.
    next = next + 1 == mix.size() ? 0 : next + 1;
    in.packet = &s.packet;
    in.chipModel = s.chip;
    link::Effects effects = link::DecodeStatus(in);
    benchmark::DoNotOptimize(effects.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeSessionMix);

// The longest answer: an EEPROM dump of eighteen lines.
void BM_DecodeEepromDump(benchmark::State& state) {
  const link::Packet packet = Status(0xA8);
  link::EepromBytes eeprom{};
  // Fills the EEPROM with 0, 1, 2 and so on, wrapping at 256, so the dump has varied bytes. The
  // decoder reads them through the eeprom pointer.
  for (std::size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<std::uint8_t>(i);
  link::DecoderInput in;
  in.packet = &packet;
  in.eeprom = &eeprom;
  for (auto _ : state) {
    link::Effects effects = link::DecodeStatus(in);
    benchmark::DoNotOptimize(effects.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeEepromDump);

}  // namespace
