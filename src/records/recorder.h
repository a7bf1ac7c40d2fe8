// A run's production records, for torvex-cli and the window alike: each chip is written as in
// flight before it starts and with its outcome before the next one, so a killed run loses
// nothing that was confirmed. A store that cannot be written stops the run: no chip is
// programmed unrecorded.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "records/store.h"
#include "version.h"

namespace torvex::records {

// Programming statuses that turn a chip down rather than fail it: its OTP position was used.
inline bool RefusalStatus(int status) {
  switch (status) {
    case 0x1E: case 0x1F: case 0x20: case 0x3A:
    case 0x6B: case 0x6C: case 0x6D: case 0x6E: return true;
    default: return false;
  }
}

class Recorder {
 public:
  // `where`: a path or postgresql:// URI; empty: the default store. `off`: --no-records.
  bool Open(const std::string& where, bool off, std::string& error) {
    if (off) return true;
    m_store = OpenStore(where.empty() ? DefaultStorePath() : where, error);
    if (!m_store) return false;
    // This run has written nothing yet: an attempt under its own pid is from a killed run whose
    // pid it was given again (after a reboot, in a container).
    const std::int64_t self = ::getpid();
    const int left = m_store->MarkInterrupted(
        StationName(), [self](std::int64_t pid) { return pid != self && ProcessAlive(pid); }, error);
    if (left < 0) {
      m_store.reset();
      return false;
    }
    m_interrupted = left;
    return true;
  }

  bool On() const { return m_store != nullptr; }
  // How many attempts of earlier runs Open marked interrupted.
  int Interrupted() const { return m_interrupted; }
  std::string Where() const { return m_store ? m_store->Where() : std::string(); }
  // A chip begun and not yet ended.
  bool InFlight() const { return m_current.id != 0; }

  // Another programmer's recorder on the same store (its writes are serialised by the store).
  Recorder Sharing() const {
    Recorder other;
    other.m_store = m_store;
    return other;
  }

  // The fields every chip of the run shares.
  Attempt& Base() { return m_base; }

  bool ChipStarted(std::string& error) {
    if (!m_store) return true;
    m_current = m_base;
    m_current.ownerPid = static_cast<std::int64_t>(::getpid());
    m_current.startedAt = NowIso8601();
    // Set here, not by each front door, so every record says which build wrote it.
    m_current.toolVersion = Version();
    const std::optional<std::int64_t> id = m_store->Begin(m_current, error);
    if (!id) return false;
    m_current.id = *id;
    return true;
  }

  // The chip's outcome; `fill` completes the record begun by ChipStarted.
  template <typename Fill>
  bool ChipEnded(Fill fill, std::string& error) {
    if (!m_store || m_current.id == 0) return true;
    fill(m_current);
    const bool ok = m_store->Finish(m_current, error);
    m_current = {};
    return ok;
  }

 private:
  std::shared_ptr<Store> m_store;
  Attempt m_base;
  Attempt m_current;
  int m_interrupted = 0;
};

}  // namespace torvex::records
