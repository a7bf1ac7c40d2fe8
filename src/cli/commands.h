// The CLI's commands. Each takes its own arguments (after the command word) and returns the
// process exit code from the one table every command shares (help.cpp prints it).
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
inline constexpr int kExitRecords = 4;  // the record store could not be written: the run stopped
inline constexpr int kExitInterrupted = 130;  // Ctrl-C, as shells report a SIGINT

// -q: only verdicts, results and errors; -v: also the library calls. Set once by main before
// the command runs.
enum class Verbosity { Quiet, Normal, Verbose };
Verbosity OutputLevel();
void SetOutputLevel(Verbosity level);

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

// The value of an option given anywhere in the arguments (the last one wins), before the
// options are taken one by one.
inline std::string Prescan(const Args& args, std::string_view option, std::string fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) fallback = args[i + 1];
  }
  return fallback;
}

// A log text as stdout carries it: "\n" between its lines and no line end of its own (the
// window's texts end their lines with "\r\n").
inline std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Says on stderr when a --records location carries a password (it shows in the process list);
// every command that takes --records calls it before opening the store.
void WarnOfPasswordInLocation(const std::string& where);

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
int RecordsCommand(const Args& args);

}  // namespace torvex::cli
