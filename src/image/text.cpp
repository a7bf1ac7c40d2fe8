/*
 * Produces std::string text two ways. Format sizes a printf-style result with a first vsnprintf
 * pass, then writes it. WideText encodes wide characters as UTF-8, one to four bytes each.
 */
#include "image/text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace torvex::image {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The sizing pass consumes args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<std::size_t>(needed));
    // The extra byte is the null vsnprintf writes, which lands on the string's own terminator; a
    // negative count from a failed format leaves the result empty.
    std::vsnprintf(out.data(), out.size() + 1, format, again);
  }
  va_end(again);
  return out;
}

std::string WideText(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  const auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  for (; *text != L'\0'; ++text) {
    auto c = static_cast<std::uint32_t>(*text);
    if constexpr (sizeof(wchar_t) == 2) {
      c &= 0xFFFF;
      const auto next = static_cast<std::uint32_t>(text[1]) & 0xFFFF;
      if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit is
        // skipped.
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++text;
      }
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | c >> 6);
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | c >> 12);
      put(0x80 | (c >> 6 & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | c >> 18);
      put(0x80 | (c >> 12 & 0x3F));
      put(0x80 | (c >> 6 & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace torvex::image
