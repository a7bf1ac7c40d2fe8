// A run's production records: each chip is written as in flight before it starts and with its
// outcome before the next one, so a killed run loses nothing that was confirmed. A store that
// cannot be written stops the run: no chip is programmed unrecorded.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "records/store.h"

namespace torvex::cli {

class RunRecorder {
 public:
  // `where`: a path or postgresql:// URI; empty: the default store. `off`: --no-records.
  bool Open(const std::string& where, bool off, std::string& error) {
    if (off) return true;
    // A build without any store runs unrecorded unless a store was asked for by name.
    if (!records::Available() && where.empty()) {
      std::fprintf(stderr, "torvex-cli: this build keeps no production records; programming without them\n");
      return true;
    }
    m_store = records::OpenStore(where.empty() ? records::DefaultStorePath() : where, error);
    if (!m_store) return false;
    // This run has written nothing yet: an attempt under its own pid is from a killed run whose
    // pid it was given again (after a reboot, in a container).
    const std::int64_t self = ::getpid();
    const int left = m_store->MarkInterrupted(
        records::StationName(), [self](std::int64_t pid) { return pid != self && records::ProcessAlive(pid); }, error);
    if (left < 0) return false;
    if (left > 0) {
      std::fprintf(stderr, "torvex-cli: %d attempt(s) of an earlier run were still in flight when it ended; %s marks "
                           "them interrupted\n", left, m_store->Where().c_str());
    }
    return true;
  }

  bool On() const { return m_store != nullptr; }

  // Another programmer's recorder on the same store (its writes are serialised by the store).
  RunRecorder Sharing() const {
    RunRecorder other;
    other.m_store = m_store;
    return other;
  }

  // The fields every chip of the run shares.
  records::Attempt& Base() {
    m_base.ownerPid = static_cast<std::int64_t>(::getpid());
    return m_base;
  }

  bool ChipStarted(std::string& error) {
    if (!m_store) return true;
    m_current = m_base;
    m_current.startedAt = records::NowIso8601();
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
  std::shared_ptr<records::Store> m_store;
  records::Attempt m_base;
  records::Attempt m_current;
};

}  // namespace torvex::cli
