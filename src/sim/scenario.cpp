/*
 * Reads a JSON scenario into rules, checking every field and naming the failing rule and field in
 * the error. Load reads a file and puts its path in front of any error, and Parse validates the
 * text. Apply counts each rule's trigger occurrences and rewrites the device's queued answer for
 * the rules that fire, in file order.
 */
#include "sim/scenario.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

namespace torvex::sim {
namespace {

using nlohmann::json;

// Accepts decimal or 0x-prefixed hex, and the whole text must be consumed. For example, "0x1F"
// gives 31, while "12a", "-1" and "4294967296" give nothing.
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // An empty remainder, as in "IAP:", is rejected.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// SEND and connect must match exactly. For example, "IAP:0x10" gives a Command trigger with value
// 16.
std::optional<Trigger> ParseTrigger(std::string_view text) {
  if (text == "SEND") return Trigger{Trigger::Kind::Send, 0};
  if (text == "connect") return Trigger{Trigger::Kind::Connect, 0};
  struct Prefix {
    std::string_view text;
    Trigger::Kind kind;
  };
  for (const Prefix p : {Prefix{"IAP:", Trigger::Kind::Command}, Prefix{"SET_ZOL:", Trigger::Kind::Mode}}) {
    if (text.starts_with(p.text)) {
      const auto value = ParseNumber(text.substr(p.text.size()));
      if (!value) return std::nullopt;
      return Trigger{p.kind, *value};
    }
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whitespace is skipped anywhere, even between a byte's two digits, so "01 2 3" gives bytes 0x01
// and 0x23. Bytes not given stay zero.
std::optional<link::Packet> ParsePacket(std::string_view text, std::string& why) {
  link::Packet packet{};
  std::size_t count = 0;
  int high = -1;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int digit = HexDigit(c);
    if (digit < 0) {
      why = std::string("'") + c + "' is not a hex digit";
      return std::nullopt;
    }
    if (high < 0) {
      high = digit;
      continue;
    }
    // Checked only when a byte is complete, so a 65th byte fails before it is written.
    if (count == link::kPacketSize) {
      why = "more than 64 bytes";
      return std::nullopt;
    }
    packet[count++] = static_cast<std::uint8_t>(high * 16 + digit);
    high = -1;
  }
  if (high >= 0) {
    why = "odd number of hex digits";
    return std::nullopt;
  }
  return packet;
}

// Fields may come in any order, and "comment" is ignored. The rule's cross-field limits are
// checked after all fields are read.
bool ParseRule(const json& item, ScenarioRule& rule, std::string& why) {
  if (!item.is_object()) {
    why = "is not an object";
    return false;
  }
  bool sawOn = false;
  for (const auto& [key, value] : item.items()) {
    const auto wantBool = [&](bool& field) {
      if (!value.is_boolean()) {
        why = "field \"" + key + "\" must be true or false";
        return false;
      }
      field = value.get<bool>();
      return true;
    };
    if (key == "on") {
      const auto trigger = value.is_string() ? ParseTrigger(value.get<std::string>()) : std::nullopt;
      if (!trigger) {
        why = "field \"on\" must be \"IAP:<code>\", \"SET_ZOL:<mode>\", \"SEND\" or \"connect\"";
        return false;
      }
      rule.on = *trigger;
      sawOn = true;
    } else if (key == "nth") {
      // The value is read as 64-bit first, so the later get<int> cannot narrow.
      if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
          value.get<std::int64_t>() > std::numeric_limits<int>::max()) {
        why = "field \"nth\" must be a whole number from 1";
        return false;
      }
      rule.nth = value.get<int>();
    } else if (key == "packets") {
      if (!value.is_array()) {
        why = "field \"packets\" must be a list of hex strings";
        return false;
      }
      for (std::size_t i = 0; i < value.size(); ++i) {
        std::string bad;
        // `bad` stays empty only for a non-string element, which picks the message. For example,
        // "0g" as the second packet gives "packet 2: 'g' is not a hex digit".
        const auto packet = value[i].is_string() ? ParsePacket(value[i].get<std::string>(), bad) : std::nullopt;
        if (!packet) {
          why = "packet " + std::to_string(i + 1) + (bad.empty() ? " is not a string" : ": " + bad);
          return false;
        }
        rule.packets.push_back(*packet);
      }
    } else if (key == "replace") {
      if (!wantBool(rule.replace)) return false;
    } else if (key == "drop") {
      if (!wantBool(rule.drop)) return false;
    } else if (key == "disconnect") {
      if (!wantBool(rule.disconnect)) return false;
    } else if (key == "delay_ms") {
      if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 3'600'000) {
        why = "field \"delay_ms\" must be a whole number of milliseconds from 0 to 3600000";
        return false;
      }
      rule.delayMs = value.get<int>();
    } else if (key != "comment") {
      why = "unknown field \"" + key + "\"";
      return false;
    }
  }
  if (!sawOn) {
    why = "field \"on\" is missing";
    return false;
  }
  if (rule.drop && !rule.packets.empty()) {
    why = "\"drop\" sends nothing, so it cannot have \"packets\"";
    return false;
  }
  return true;
}

}  // namespace

// An empty path gives no rules without touching the filesystem.
std::optional<Scenario> Scenario::Load(const std::string& path, std::string& error) {
  if (path.empty()) return Scenario{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "scenario file " + path + ": cannot be read";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto scenario = Parse(text.str(), error);
  if (!scenario) error = "scenario file " + path + ": " + error;
  return scenario;
}

std::optional<Scenario> Scenario::Parse(std::string_view text, std::string& error) {
  // Parsed without exceptions, so malformed text comes back as a discarded value.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    error = "not valid JSON";
    return std::nullopt;
  }
  if (!doc.is_object()) {
    error = "the top level must be an object with \"rules\"";
    return std::nullopt;
  }
  Scenario scenario;
  for (const auto& [key, value] : doc.items()) {
    if (key == "comment") continue;
    if (key != "rules") {
      error = "unknown field \"" + key + "\" at the top level";
      return std::nullopt;
    }
    if (!value.is_array()) {
      error = "\"rules\" must be a list";
      return std::nullopt;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      ScenarioRule rule;
      std::string why;
      if (!ParseRule(value[i], rule, why)) {
        error = "rule " + std::to_string(i + 1) + ": " + why;
        return std::nullopt;
      }
      scenario.m_rules.push_back(std::move(rule));
    }
  }
  // One zeroed counter per rule, which Apply indexes by rule position.
  scenario.m_seen.assign(scenario.m_rules.size(), 0);
  return scenario;
}

// For example, take a rule on IAP:5 with nth 2 and delay_ms 10. The first IAP:5 only counts and
// leaves the answer unchanged. The second fires and delays the first outgoing item by 10 ms more.
QueueItems Scenario::Apply(const Trigger& trigger, QueueItems answer) {
  QueueItems out = std::move(answer);
  std::chrono::microseconds extra{0};
  bool unplug = false;
  for (std::size_t i = 0; i < m_rules.size(); ++i) {
    const ScenarioRule& rule = m_rules[i];
    if (rule.on != trigger) continue;
    // Every matching occurrence is counted, including ones that do not fire, so nth 2 fires only
    // on the second occurrence and never again.
    ++m_seen[i];
    if (rule.nth != 0 && m_seen[i] != rule.nth) continue;
    if (rule.drop) {
      // Drop also clears packets added by earlier rules, though later rules may add new ones.
      out.clear();
    } else {
      if (rule.replace) out.clear();
      // Added packets have no pause of their own, so they leave right after the items before them.
      for (const link::Packet& p : rule.packets) out.push_back({std::chrono::microseconds{0}, p, false});
    }
    extra += std::chrono::milliseconds(rule.delayMs);
    unplug = unplug || rule.disconnect;
  }
  // The unplug goes after every packet, so the answer is sent first.
  if (unplug) out.push_back({std::chrono::microseconds{0}, {}, true});
  // Delays from all firing rules add up on the first item and shift the whole answer. Rules with 5
  // and 10 ms on an item already paused 2 ms make 17 ms. With nothing to send, the delay is lost.
  if (!out.empty()) out.front().delay += extra;
  return out;
}

}  // namespace torvex::sim
