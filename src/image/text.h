// printf-style formatting into a std::string, for log lines and labels.
#pragma once

#include <string>

namespace torvex::image {

// GCC checks against its own printf (MinGW's "printf" would be Microsoft's); clang knows no
// gnu_printf and checks plain printf, which is the same there.
#if defined(__clang__)
#define TORVEX_PRINTF_FORMAT(f, a) [[gnu::format(printf, f, a)]]
#else
#define TORVEX_PRINTF_FORMAT(f, a) [[gnu::format(gnu_printf, f, a)]]
#endif

TORVEX_PRINTF_FORMAT(1, 2) std::string Format(const char* format, ...);

// Wide text (UTF-16 where wchar_t has 16 bits, UTF-32 elsewhere; may be null) as UTF-8. Units
// that are no characters, such as a lone surrogate, become U+FFFD.
std::string WideText(const wchar_t* text);

}  // namespace torvex::image
