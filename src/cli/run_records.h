// The CLI's recorder: the shared one, saying on stderr what an earlier run left in flight.
#pragma once

#include <cstdio>
#include <string>

#include "records/recorder.h"

namespace torvex::cli {

class RunRecorder : public records::Recorder {
 public:
  bool Open(const std::string& where, bool off, std::string& error) {
    if (!Recorder::Open(where, off, error)) return false;
    if (Interrupted() > 0) {
      std::fprintf(stderr, "torvex-cli: %d attempt(s) of an earlier run were still in flight when it ended; %s marks "
                           "them interrupted\n", Interrupted(), Where().c_str());
    }
    return true;
  }

  RunRecorder Sharing() const {
    RunRecorder other;
    static_cast<records::Recorder&>(other) = Recorder::Sharing();
    return other;
  }
};

}  // namespace torvex::cli
