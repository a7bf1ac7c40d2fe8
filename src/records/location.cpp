// Passwords in a store's location. libpq takes them in the URI's user info, as a password=
// parameter of the URI, or as a password= keyword of a keyword/value string; every message
// and every shown location must hide all three.
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "records/store.h"

namespace torvex::records {
namespace {

constexpr std::string_view kHidden = "***";

// Where a password sits in the location, and what it says once decoded.
struct Secret {
  std::size_t at = 0;
  std::size_t length = 0;
  std::string value;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsUri(std::string_view where) { return where.starts_with("postgresql://") || where.starts_with("postgres://"); }

// As libpq reads a URI: user info ends at the first '@' before any '/'; parameters follow '?'.
std::vector<Secret> UriSecrets(std::string_view where) {
  std::vector<Secret> out;
  const std::size_t start = where.find("://") + 3;
  const std::size_t end = where.find_first_of("@/", start);
  if (end != std::string_view::npos && where[end] == '@') {
    const std::size_t colon = where.find(':', start);
    if (colon != std::string_view::npos && colon < end) {
      out.push_back({colon + 1, end - colon - 1, PercentDecoded(where.substr(colon + 1, end - colon - 1))});
    }
  }
  const std::size_t query = where.find('?', end == std::string_view::npos ? start : end);
  for (std::size_t at = query; at != std::string_view::npos && at < where.size();) {
    const std::size_t from = at + 1;
    const std::size_t next = where.find('&', from);
    const std::string_view pair = where.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && PercentDecoded(pair.substr(0, equals)) == "password") {
      out.push_back({from + equals + 1, pair.size() - equals - 1, PercentDecoded(pair.substr(equals + 1))});
    }
    at = next;
  }
  return out;
}

// A keyword/value string: `key = value` pairs, a value quoted with '...' and backslash escapes.
// Anything that does not read as one (a file path) has no password.
std::vector<Secret> KeywordSecrets(std::string_view where) {
  std::vector<Secret> out;
  std::size_t i = 0;
  const auto space = [&] {
    while (i < where.size() && std::isspace(static_cast<unsigned char>(where[i]))) ++i;
  };
  while (true) {
    space();
    if (i >= where.size()) return out;
    const std::size_t keyStart = i;
    while (i < where.size() && where[i] != '=' && !std::isspace(static_cast<unsigned char>(where[i]))) ++i;
    const std::string_view key = where.substr(keyStart, i - keyStart);
    space();
    if (i >= where.size() || where[i] != '=') return out;
    ++i;
    space();
    Secret value{i, 0, {}};
    if (i < where.size() && where[i] == '\'') {
      for (++i; i < where.size() && where[i] != '\''; ++i) {
        if (where[i] == '\\' && i + 1 < where.size()) ++i;
        value.value += where[i];
      }
      if (i < where.size()) ++i;  // the closing quote
    } else {
      for (; i < where.size() && !std::isspace(static_cast<unsigned char>(where[i])); ++i) {
        if (where[i] == '\\' && i + 1 < where.size()) ++i;
        value.value += where[i];
      }
    }
    value.length = i - value.at;
    if (key == "password") out.push_back(std::move(value));
  }
}

std::vector<Secret> Secrets(std::string_view where) { return IsUri(where) ? UriSecrets(where) : KeywordSecrets(where); }

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty() || what == with) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string RedactedLocation(std::string_view where) {
  std::string out(where);
  const std::vector<Secret> secrets = Secrets(where);
  // From the back, so the earlier positions still hold.
  for (auto it = secrets.rbegin(); it != secrets.rend(); ++it) {
    if (it->length > 0) out.replace(it->at, it->length, kHidden);
  }
  return out;
}

bool CarriesPassword(std::string_view where) {
  for (const Secret& s : Secrets(where)) {
    if (!s.value.empty()) return true;
  }
  return false;
}

std::string RedactedMessage(std::string text, std::string_view where) {
  const std::vector<Secret> secrets = Secrets(where);
  if (secrets.empty()) return text;
  ReplaceAll(text, where, RedactedLocation(where));
  // libpq may quote a piece of the location, or the password decoded.
  for (const Secret& s : secrets) {
    ReplaceAll(text, where.substr(s.at, s.length), kHidden);
    ReplaceAll(text, s.value, kHidden);
  }
  return text;
}

}  // namespace torvex::records
