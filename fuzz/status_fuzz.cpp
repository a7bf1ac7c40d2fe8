// libFuzzer target for the status decoder. The first 64 bytes are the packet (zero-padded when
// the input is shorter); the bytes after it pick the chip from the catalog (or a code no chip
// has) and set the snapshot the decoder reads: flags, frequency index, image words, elapsed
// time and counters. Besides the sanitizers it checks what the decoder promises: nothing for a
// foreign header, and no line printing inf or nan.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "chips/catalog.h"
#include "link/status_decoder.h"

namespace {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {}
  template <typename T>
  T Take() {
    T value{};
    std::uint8_t raw[sizeof(T)] = {};
    const std::size_t n = std::min(sizeof(T), m_data.size() - m_at);
    if (n > 0) std::memcpy(raw, m_data.data() + m_at, n);  // an empty span's data() may be null
    m_at += n;
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }

 private:
  std::span<const std::uint8_t> m_data;
  std::size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvex::link;
  Packet packet{};
  // libFuzzer hands an empty input as a null pointer, which memcpy must not get even for 0 bytes.
  if (size > 0) std::memcpy(packet.data(), data, std::min(size, packet.size()));
  Reader rest(size > packet.size() ? std::span(data + packet.size(), size - packet.size())
                                   : std::span<const std::uint8_t>());

  const auto catalog = torvex::chips::Catalog();
  const std::size_t pick = rest.Take<std::uint8_t>() % (catalog.size() + 1);
  const std::uint8_t flags = rest.Take<std::uint8_t>();

  static EepromBytes eeprom{};  // whatever earlier inputs left there, as between real reads
  DecoderInput in;
  in.packet = &packet;
  in.chipModel = pick < catalog.size() ? catalog[pick].model : std::string_view("X0X0");
  in.hwVersionSeen = (flags & 1) != 0;
  in.progressSteps = (flags & 2) != 0;
  in.eeprom = (flags & 4) != 0 ? &eeprom : nullptr;
  in.freqIndex = rest.Take<std::int8_t>();
  in.jobWord2010 = rest.Take<std::uint16_t>();
  in.jobWord800C = rest.Take<std::uint16_t>();
  in.elapsedMs = rest.Take<std::uint32_t>();
  in.attemptCount = rest.Take<std::int32_t>();
  in.okCount = rest.Take<std::int32_t>();
  in.ngCount = rest.Take<std::int32_t>();

  const Effects effects = DecodeStatus(in);
  if (packet[0] != kPacketHeader && !effects.empty()) std::abort();
  for (const Effect& e : effects) {
    if (e.kind == EffectKind::EepromChunk) {
      if (static_cast<std::size_t>(e.value) + e.bytes.size() > eeprom.size()) std::abort();
      std::copy(e.bytes.begin(), e.bytes.end(), eeprom.begin() + e.value);
    }
    if (e.kind != EffectKind::Log && e.kind != EffectKind::PlainLog) continue;
    if (e.text.empty()) std::abort();
    if (e.text.find("inf") != std::string::npos || e.text.find("nan") != std::string::npos) std::abort();
  }
  return 0;
}
