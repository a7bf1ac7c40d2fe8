// The transfer threads' bodies: they move a prepared job (or EEPROM / user data) into the
// programmer and report through the log and the UI port. Each runs until it ends; the caller
// puts it on its own thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jobs/job.h"
#include "link/link_state.h"
#include "link/message_log.h"
#include "link/ui_port.h"
#include "link/zodad.h"

namespace torvex::jobs {

// The programmer's pacing. The defaults are what the real programmer needs and always gets;
// tests and the in-process simulator may use Unpaced().
struct TransferPacing {
  std::chrono::milliseconds pieceDelay{10};        // after each 256-byte piece
  std::chrono::milliseconds blockPieceDelay{15};   // the same in 8 KiB block transfers
  std::chrono::milliseconds fastPoll{1};           // handshake polls of the block transfers
  std::chrono::milliseconds slowPoll{10};          // handshake polls of the page transfers
  // Longest waits for an answer (docs/handshake-timeouts.md).
  std::chrono::milliseconds startTimeout{60000};   // start command: chip set-up and calibration
  std::chrono::milliseconds blockTimeout{30000};   // one 8 KiB block programmed and verified
  std::chrono::milliseconds pageTimeout{10000};    // one 2 KiB page checked

  static TransferPacing Unpaced() {
    TransferPacing p;
    p.pieceDelay = p.blockPieceDelay = std::chrono::milliseconds(0);
    p.fastPoll = p.slowPoll = std::chrono::milliseconds(1);
    return p;
  }
};

struct TransferContext {
  link::Control connectButton = link::Control::IspConnect;
  link::Control programButton = link::Control::IspProgram;
  int mode = 0;  // 0 program now; 1 offline download; 1..6 S5V2 targets
};

enum class TransferOutcome {
  Sent,       // everything went out (the programmer's verdict arrives through the receiver)
  Stopped,    // the programmer answered a handshake with a refusal
  Failed,     // a library call failed
  TimedOut,   // no answer in time, or the link went down while waiting
};

// The thread of the job's member: SendImageThread, SendBlocksThread or SendPagesThread.
TransferOutcome RunTransfer(const PreparedJob& job, const TransferContext& ctx, link::Zodad& zodad,
                            link::LinkState& state, link::Logger& log, const TransferPacing& pacing);

// One library call carries at most this many bytes, and so does the chip's EEPROM: EEPROM
// data and factory information larger than this cannot be sent.
inline constexpr std::size_t kSmallDataLimit = 256;
inline constexpr char kEepromTooLarge[] = "EEPROM文件超过256字节，不能下载!\n";
inline constexpr char kUserDataTooLarge[] = "出厂信息文件超过256字节，不能下载!\n";

// EepromWriteThread and UserDataThread: one command, then the data in one call.
TransferOutcome SendEeprom(const std::vector<std::uint8_t>& data, link::Zodad& zodad, link::LinkState& state,
                           link::Logger& log);
TransferOutcome SendUserData(const std::vector<std::uint8_t>& data, std::uint16_t startAddress, link::Zodad& zodad,
                             link::LinkState& state, link::Logger& log);

}  // namespace torvex::jobs
