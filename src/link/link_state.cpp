/*
 * Stores EEPROM chunks into the link's shared 256-byte copy under the results lock.
 */
#include "link/link_state.h"

#include <algorithm>

namespace torvex::link {

void LinkState::StoreEepromChunk(std::size_t offset, const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard<std::mutex> lock(m_results);
  if (offset >= m_eeprom.size()) return;
  // A chunk running past the end is clipped: offset 250 with 10 bytes copies 6.
  std::copy_n(bytes, std::min(count, m_eeprom.size() - offset), m_eeprom.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace torvex::link
