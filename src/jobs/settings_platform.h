// What reading and writing the settings file needs from the system: whole-file access, error
// texts, conversion to UTF-8 and the executable's directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace torvex::jobs {

enum class ReadOutcome { Read, Missing, Failed };

// The whole file into `bytes`; on failure `error` is the errno.
ReadOutcome ReadBytes(const std::filesystem::path& path, std::string& bytes, int& error);
// Rewrites the file in place rather than through a renamed copy: a file the user made
// read-only stays refused, and its owner, mode and links stay as they were. The new text is
// complete before the file is truncated. Returns 0 or the errno of the failure.
int WriteBytes(const std::filesystem::path& path, std::string_view bytes);
std::string ErrorText(int error);

// Legacy: the system's 8-bit code page on Windows; elsewhere GBK (code page 936), the one the
// Windows tool's files were written in.
enum class Encoding { Utf8, Utf16Le, Legacy };
// `bytes` in `from` as UTF-8; what cannot be converted becomes U+FFFD and the rest still counts.
std::string ConvertToUtf8(std::string_view bytes, Encoding from);

}  // namespace torvex::jobs
