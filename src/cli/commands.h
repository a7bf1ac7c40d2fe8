// The CLI's commands. Each takes its own arguments (after the command word) and returns the
// process exit code: 0 success, 1 the operation (or the programmer) reported a failure,
// 2 bad arguments or input, 3 no programmer, link error or time-out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvex::cli {

using Args = std::vector<std::string>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLink = 3;  // no programmer, link error or time-out

// Takes the value that follows option args[i], moving i onto it; false (with `error` set) when
// the option is the last word.
inline bool TakeValue(const Args& args, std::size_t& i, std::string& out, std::string& error) {
  if (i + 1 >= args.size()) {
    error = args[i] + " needs a value";
    return false;
  }
  out = args[++i];
  return true;
}

// A log text without its own line end, for printing one line each.
inline std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

int ChipsCommand(const Args& args);
int DecodeCommand(const Args& args);
int PackCommand(const Args& args);
int UnpackCommand(const Args& args);
int ConnectCommand(const Args& args);
int FwUpdateCommand(const Args& args);
int EepromReadCommand(const Args& args);
int StatisticsCommand(const Args& args);
int ChipTestCommand(const Args& args);
int SimCommand(const Args& args);
int JobCommand(const Args& args);
int ProgramCommand(const Args& args);
int DevicesCommand(const Args& args);

}  // namespace torvex::cli
