/*
 * Decides whether an image's OTP slice may go onto a virtual chip, and keeps each chip's slice
 * record in a JSON file. ReadSliceRequest reads the slice-size setting and the counter value out
 * of a job image, using a PositionScheme's offsets, shifts and masks. WriteSlice checks that
 * request against the chip's ChipMemory and either returns a refusal or records the slice.
 * ChipStore::Load fills the per-model map and the socket model from the file. Save writes the
 * non-blank chips back, so a record only outlives the run once Save has run.
 */
#include "sim/chip_state.h"

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace torvex::sim {
namespace {

using nlohmann::json;

// Only the first modeCount entries of the fixed array are searched. A setting not among them falls
// back to otherModes, so every request gets a counter width and a refusal status.
const SliceMode& ModeOf(const PositionScheme& scheme, std::uint16_t mode) {
  for (int i = 0; i < scheme.modeCount; ++i) {
    if (scheme.modes[static_cast<std::size_t>(i)].mode == mode) return scheme.modes[static_cast<std::size_t>(i)];
  }
  return scheme.otherModes;
}

// Accepts only an integer field within low..high. A missing key, a non-integer value or an
// out-of-range value returns false and leaves `out` untouched.
bool ReadField(const json& chip, const char* name, int low, int high, int& out) {
  const auto it = chip.find(name);
  if (it == chip.end() || !it->is_number_integer()) return false;
  const auto v = it->get<std::int64_t>();
  if (v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

// Chips are written straight into `chips` as they parse. If a later key fails, the entries already
// parsed stay in the map, and `why` names the first problem found.
bool ParseState(const json& doc, std::map<std::string, ChipMemory>& chips, std::string& socket, std::string& why) {
  if (!doc.is_object()) {
    why = "the top level must be an object";
    return false;
  }
  for (const auto& [key, value] : doc.items()) {
    if (key == "socket") {
      if (!value.is_string()) {
        why = "\"socket\" must be a model code";
        return false;
      }
      socket = value.get<std::string>();
    } else if (key == "chips") {
      if (!value.is_object()) {
        why = "\"chips\" must be an object of model codes";
        return false;
      }
      for (const auto& [model, chip] : value.items()) {
        int mode = 0, slice = 0, position = 0;
        // The size check combined with the three ReadField calls means a chip object with any
        // extra or missing key is rejected.
        if (!chip.is_object() || chip.size() != 3 || !ReadField(chip, "mode", 0, 0xFFFF, mode) ||
            !ReadField(chip, "slice", 0, 15, slice) || !ReadField(chip, "position", 0, 0xFFFF, position)) {
          why = "chip \"" + model + "\" must hold exactly \"mode\", \"slice\" (0..15) and \"position\"";
          return false;
        }
        // A loaded record is always non-blank, even at slice 0. This matches Save, which writes
        // only non-blank chips.
        chips[model] = ChipMemory{false, static_cast<std::uint16_t>(mode), slice, static_cast<std::uint16_t>(position)};
      }
    } else {
      why = "unknown field \"" + key + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace

// The position word sits at a fixed image offset, while the mode word is relative to the trailer.
// Both are read little-endian, then shifted and masked. For example, a mode word of 0x0120 with
// modeShift 4 and modeMask 0xF gives setting 2.
SliceRequest ReadSliceRequest(const PositionScheme& scheme, std::uint32_t trailer, std::span<const std::uint8_t> image) {
  const std::uint16_t position = GetLe16(image, scheme.positionWord);
  const std::uint16_t mode = GetLe16(image, trailer + scheme.modeWord);
  return {static_cast<std::uint16_t>((mode >> scheme.modeShift) & scheme.modeMask),
          static_cast<std::uint16_t>((position >> scheme.positionShift) & scheme.positionMask)};
}

std::optional<Refusal> WriteSlice(const PositionScheme& scheme, const SliceRequest& request, ChipMemory& chip) {
  const SliceMode& mode = ModeOf(scheme, request.mode);
  // The counter is a thermometer code: every used slice clears one more bit, so the slice
  // number is the count of cleared bits.
  const unsigned counterMask = (1U << mode.counterBits) - 1U;
  // With 3 counter bits the mask is 0b111. Position bits 0b111 give slice 0, 0b110 gives slice 1,
  // and 0b100 gives slice 2. Bits above the mask are ignored.
  const int slice = mode.counterBits - std::popcount(static_cast<unsigned>(request.position) & counterMask);
  // A blank chip accepts any setting and slice. Otherwise the setting is checked first, so a
  // different setting always gets layoutRefusal, even for a later slice. With the same setting,
  // only a slice beyond the last used one passes. Either refusal carries the chip's stored
  // position, not the requested one.
  if (!chip.blank) {
    if (chip.mode != request.mode) return Refusal{scheme.layoutRefusal, chip.position};
    if (slice <= chip.slice) return Refusal{mode.refusal, chip.position};
  }
  chip = ChipMemory{false, request.mode, slice, request.position};
  return std::nullopt;
}

bool ChipStore::Load(const std::string& path, std::string& error) {
  m_path = path;
  // An empty path means there is no state file. The store starts empty and Save does nothing.
  if (path.empty()) return true;
  std::error_code ec;
  // A nonexistent file starts the store empty. If the existence check itself fails, `ec` takes the
  // error and the store also starts empty.
  if (!std::filesystem::exists(path, ec)) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "state file " + path + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions disabled, bad JSON yields a discarded value. The check below turns that into
  // the default reason.
  const json doc = json::parse(text.str(), nullptr, false);
  std::string why = "not valid JSON";
  if (doc.is_discarded() || !ParseState(doc, m_chips, m_socket, why)) {
    error = "state file " + path + ": " + why;
    return false;
  }
  return true;
}

void ChipStore::Save() const {
  if (m_path.empty()) return;
  json chips = json::object();
  for (const auto& [model, chip] : m_chips) {
    // Blank chips are skipped, so a chip reset to blank drops out of the file.
    if (chip.blank) continue;
    chips[model] = {{"mode", chip.mode}, {"slice", chip.slice}, {"position", chip.position}};
  }
  json doc = {{"chips", chips}};
  if (!m_socket.empty()) doc["socket"] = m_socket;
  // Written aside and renamed, so a reader never sees half a file.
  const std::string temp = m_path + ".tmp";
  {
    // If the temporary file cannot be opened or fully written, Save returns before the rename and
    // the existing file stays as it was.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << doc.dump(2) << '\n';
    if (!out) return;
  }
  std::error_code ec;
  // A failed rename only sets `ec`. The earlier file remains and no error reaches the caller.
  std::filesystem::rename(temp, m_path, ec);
}

}  // namespace torvex::sim
