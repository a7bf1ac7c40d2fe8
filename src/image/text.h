// printf-style formatting into a std::string, for log lines and labels.
#pragma once

#include <string>

namespace torvex::image {

[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);

}  // namespace torvex::image
