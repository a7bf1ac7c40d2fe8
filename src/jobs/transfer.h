// The transfer threads' bodies: they move a prepared job (or EEPROM / user data) into the
// programmer and report through the log and the UI port. Each runs until it ends; the caller
// puts it on its own thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "jobs/job.h"
#include "link/link_state.h"
#include "link/message_log.h"
#include "link/ui_port.h"
#include "link/zodad.h"

namespace torvex::jobs {

// What the longest programming run may take, step by step (docs/handshake-timeouts.md). A job
// whose verdict has not come within it has none to come.
struct VerdictBudget {
  std::chrono::milliseconds setUp{3000};       // chip identification, initialisation, blank check
  std::chrono::milliseconds perTrim{2000};     // each oscillator or reference the chip has trimmed
  std::chrono::microseconds per64Bytes{8000};  // programming and verifying, or storing, 64 bytes
  std::chrono::milliseconds margin{5000};      // the host, USB and the receiver

  // A simulator that answers at once takes no step time; the margin stays.
  static VerdictBudget Unpaced() { return {std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                           std::chrono::microseconds(0), std::chrono::milliseconds(2000)}; }
};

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
  VerdictBudget verdict;                            // the wait for the verdict after the transfer

  static TransferPacing Unpaced() {
    TransferPacing p;
    p.pieceDelay = p.blockPieceDelay = std::chrono::milliseconds(0);
    p.fastPoll = p.slowPoll = std::chrono::milliseconds(1);
    p.verdict = VerdictBudget::Unpaced();
    return p;
  }
};

struct TransferContext {
  link::Control connectButton = link::Control::IspConnect;
  link::Control programButton = link::Control::IspProgram;
  int mode = 0;  // 0 program now; 1 offline download; 1..6 S5V2 targets
};

enum class TransferOutcome {
  Sent,       // everything went out; the programmer's verdict follows (VerdictWatch)
  Stopped,    // the programmer answered a handshake with a refusal
  Failed,     // a library call failed
  TimedOut,   // no answer in time, or the link went down while waiting
};

// The thread of the job's member: SendImageThread, SendBlocksThread or SendPagesThread.
TransferOutcome RunTransfer(const PreparedJob& job, const TransferContext& ctx, link::Zodad& zodad,
                            link::LinkState& state, link::Logger& log, const TransferPacing& pacing);

// What confirms a job once its transfer went out.
enum class Awaited : std::uint8_t {
  Handshakes,     // its handshakes did: every block was stored for the key
  NotProgrammed,  // nothing: pages sent without a commit program no chip (S5V2 target 0)
  Run,            // the pass or fail report of the programming run
  Stored,         // the answer to an image stored for stand-alone programming
};
Awaited AwaitedAfter(const PreparedJob& job, int mode);
// The longest the programmer may take to confirm the job after its last request: the run's
// steps for that chip and length, plus the margin (docs/handshake-timeouts.md).
std::chrono::milliseconds VerdictTimeout(const PreparedJob& job, int mode, const VerdictBudget& budget);

// NotProgrammed: the job went out but programs nothing, so it never passes a chip.
enum class Verdict : std::uint8_t { Pass, Fail, NoAnswer, LinkDown, NotProgrammed };

// The wait for the programmer's word on a job whose transfer went out: nothing else makes a job
// a success. It counts from the job's last request, so a verdict that came before the transfer
// thread ended is not missed. Front doors poll Check (the window from a timer, the CLI from its
// wait loop) or block in Wait on a thread of their own.
class VerdictWatch final {
 public:
  VerdictWatch(const PreparedJob& job, const TransferContext& ctx, link::LinkState& state, link::Logger& log,
               std::chrono::milliseconds timeout);

  // Empty while the verdict may still come. When the time is up or the link went down, the
  // first call says so in the log, enables the job's buttons and shows the failure face; the
  // job counts as nothing.
  std::optional<Verdict> Check();
  Verdict Wait(std::chrono::milliseconds poll = std::chrono::milliseconds(10));

  Awaited What() const { return m_awaited; }
  std::chrono::milliseconds Timeout() const { return m_timeout; }

 private:
  Verdict GiveUp(Verdict why);

  TransferContext m_ctx;
  link::LinkState& m_state;
  link::Logger& m_log;
  Awaited m_awaited;
  std::chrono::milliseconds m_timeout;
  link::LinkState::RequestMark m_mark;
  std::optional<Verdict> m_verdict;
};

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
