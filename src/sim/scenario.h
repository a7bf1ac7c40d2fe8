// Fault injection for the simulated programmer: rules read from a JSON file that replace, add
// to, hold back or drop the device's answers, or pull the plug (docs/sim-scenarios.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/packet.h"
#include "sim/packet_queue.h"

namespace torvex::sim {

struct Trigger {
  enum class Kind { Command, Mode, Send, Connect };
  Kind kind = Kind::Connect;
  std::uint32_t value = 0;  // command code or mode value; unused for Send and Connect

  bool operator==(const Trigger&) const = default;
};

struct ScenarioRule {
  Trigger on;
  int nth = 0;  // 1-based occurrence of the trigger the rule fires on; 0: every occurrence
  std::vector<link::Packet> packets;
  bool replace = false;
  int delayMs = 0;
  bool drop = false;
  bool disconnect = false;
};

class Scenario final {
 public:
  // An empty path gives a scenario without rules.
  static std::optional<Scenario> Load(const std::string& path, std::string& error);
  static std::optional<Scenario> Parse(std::string_view json, std::string& error);

  // Counts the occurrence of `trigger` and returns what goes out for it, given the device's own
  // answer; the rules that fire apply in file order.
  QueueItems Apply(const Trigger& trigger, QueueItems answer);

  const std::vector<ScenarioRule>& Rules() const { return m_rules; }

 private:
  std::vector<ScenarioRule> m_rules;
  std::vector<int> m_seen;  // occurrences of each rule's trigger so far
};

}  // namespace torvex::sim
