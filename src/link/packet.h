// Status packets the programmer sends, and the command and mode numbers it is sent.
#pragma once

#include <array>
#include <cstdint>

namespace torvex::link {

inline constexpr std::size_t kPacketSize = 64;
using Packet = std::array<std::uint8_t, kPacketSize>;

// Byte 0 of every status packet the programmer means us to decode.
inline constexpr std::uint8_t kPacketHeader = 0x13;

// Command numbers of ZolIap.
enum class CommandCode : std::uint32_t {
  ImageCommit1 = 0x01,
  ImageCommit2 = 0x02,
  FwBlock = 0x05,
  FwFinish = 0x06,
  FwRun = 0x07,
  LinkCheck = 0x08,
  FwMode = 0x09,
  OfflineBlock = 0x0A,
  OfflineTrailer = 0x0B,
  OfflineStart = 0x0C,
  ImageBlock = 0x0E,
  HwVersion = 0x10,
  AutoDetect = 0x11,
  ChipTest = 0x12,
  EepromWrite = 0x13,
  ReadStatistics = 0x14,
  UserDataWrite = 0x15,
  EeVoltage = 0x17,
  EepromRead = 0x18,
};

// Values of SetZol.
namespace mode {
inline constexpr std::uint32_t kRunOnline = 1;
inline constexpr std::uint32_t kStoreOffline = 2;
inline constexpr std::uint32_t kResetChip = 0x0D;
inline constexpr std::uint32_t kJobSelectBase = 0x1E;  // + job mode
}  // namespace mode

// Handshake values a sender waits with and the receiver answers with (ReplyState).
namespace reply {
inline constexpr std::uint8_t kBlockStored = 1;
inline constexpr std::uint8_t kFwWaiting = 2;
inline constexpr std::uint8_t kBlockFailed = 3;
inline constexpr std::uint8_t kChipReady = 4;
inline constexpr std::uint8_t kOfflineStartWaiting = 5;
inline constexpr std::uint8_t kChipFailed = 6;
inline constexpr std::uint8_t kTrailerWaiting = 8;
inline constexpr std::uint8_t kVerified = 0x0A;
inline constexpr std::uint8_t kOfflineBlockWaiting = 0x0B;
inline constexpr std::uint8_t kStageFailed = 0x0C;
inline constexpr std::uint8_t kChecksumAccepted = 0x0D;
inline constexpr std::uint8_t kImageBlockWaiting = 0x0E;
inline constexpr std::uint8_t kChecksumRejected = 0x0F;
}  // namespace reply

}  // namespace torvex::link
