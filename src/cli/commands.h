// The CLI's commands. Each takes its own arguments (after the command word) and returns the
// process exit code: 0 success, 1 the operation failed, 2 bad arguments or input.
#pragma once

#include <string>
#include <vector>

namespace torvex::cli {

using Args = std::vector<std::string>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int ChipsCommand(const Args& args);
int DecodeCommand(const Args& args);
int PackCommand(const Args& args);
int UnpackCommand(const Args& args);

}  // namespace torvex::cli
