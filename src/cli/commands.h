// The CLI's commands. Each takes its own arguments (after the command word) and returns the
// process exit code: 0 success, 1 the operation (or the programmer) reported a failure,
// 2 bad arguments or input, 3 no programmer, link error or time-out.
#pragma once

#include <string>
#include <vector>

namespace torvex::cli {

using Args = std::vector<std::string>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLink = 3;  // no programmer, link error or time-out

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

}  // namespace torvex::cli
