// printf-style formatting into a std::string, for log lines and labels.
#pragma once

#include <string>

namespace torvex::image {

[[gnu::format(gnu_printf, 1, 2)]] std::string Format(const char* format, ...);

// Wide text (UTF-16 where wchar_t has 16 bits, UTF-32 elsewhere; may be null) as UTF-8. Units
// that are no characters, such as a lone surrogate, become U+FFFD.
std::string WideText(const wchar_t* text);

}  // namespace torvex::image
