// The virtual chips in the programmer's socket: which OTP slices each has used, kept in a JSON
// file across runs when one is given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "sim/chip_profiles.h"

namespace torvex::sim {

// One chip's OTP slice record. A blank chip has used no slice yet.
struct ChipMemory {
  bool blank = true;
  std::uint16_t mode = 0;      // slice-size setting it was first written with
  int slice = -1;              // last slice used, in the order the counter uses them
  std::uint16_t position = 0;  // counter value of that slice, as the image carried it

  bool operator==(const ChipMemory&) const = default;
};

struct Refusal {
  std::uint8_t status;
  std::uint16_t chipPosition;
};

// What the image asks of a chip of `scheme`: its slice-size setting and counter value.
struct SliceRequest {
  std::uint16_t mode;
  std::uint16_t position;
};

SliceRequest ReadSliceRequest(const PositionScheme& scheme, std::uint32_t trailer, std::span<const std::uint8_t> image);

// Refuses a slice the chip has used already (or any slice when the setting differs from the
// chip's); otherwise records it.
std::optional<Refusal> WriteSlice(const PositionScheme& scheme, const SliceRequest& request, ChipMemory& chip);

// The chips of the models with OTP slices, and which model sits in the socket.
class ChipStore final {
 public:
  // A missing file starts empty; an unreadable or malformed one fails with `error`.
  bool Load(const std::string& path, std::string& error);
  // Writes the file (when there is one); a file that cannot be written keeps its old content.
  void Save() const;

  ChipMemory& Chip(const std::string& model) { return m_chips[model]; }
  const std::string& Socket() const { return m_socket; }
  void SetSocket(std::string model) { m_socket = std::move(model); }

 private:
  std::string m_path;
  std::map<std::string, ChipMemory> m_chips;
  std::string m_socket;
};

}  // namespace torvex::sim
