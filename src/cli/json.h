// Just enough JSON writing for the CLI's machine-readable output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "image/hex_reader.h"

namespace torvex::cli {

inline std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;  // UTF-8 passes through as it is
        }
    }
  }
  return out + "\"";
}

// The reader's damaged records as the `warnings` list: [{"line": N, "text": "..."}, ...].
inline std::string WarningsJson(const std::vector<image::DamagedRecord>& damaged) {
  std::string out = "[";
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    out += (i ? ", " : "") + std::string("{\"line\": ") + std::to_string(damaged[i].line) +
           ", \"text\": " + JsonString(damaged[i].text) + "}";
  }
  return out + "]";
}

}  // namespace torvex::cli
