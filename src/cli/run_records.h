// The CLI's recorder: the shared one, saying on stderr what an earlier run left in flight.
#pragma once

#include <cstdio>
#include <string>

#include "records/recorder.h"

namespace torvex::cli {

class RunRecorder : public records::Recorder {
 public:
  bool Open(const std::string& where, bool off, std::string& error) {
    // A build without any store runs unrecorded unless a store was asked for by name.
    if (!off && !records::Available() && where.empty()) {
      std::fprintf(stderr, "torvex-cli: this build keeps no production records; programming without them\n");
      return true;
    }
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
