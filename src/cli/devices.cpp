// devices: every programmer, real and simulated, and what each says about itself.
#include "cli/devices.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "cli/commands.h"
#include "cli/json.h"

namespace torvex::cli {
namespace {

// The same words serve ResolveDevice's error and the devices command's stderr line.
constexpr const char* kNoProgrammer = "no programmer found";

// Busy wins whatever else the probe says; then no answer, then a missing firmware version.
std::string StateText(const link::ProbeResult& probe) {
  if (probe.busy) return "busy";
  if (!probe.answered) return "no answer";
  if (!probe.firmware) return "no firmware version";
  return "firmware " + link::FirmwareText(*probe.firmware);
}

// probes must line up with entries by index. Each column is padded to its widest cell plus two
// spaces, except the last (PATH), which is written as it is.
std::string Table(const std::vector<link::DeviceEntry>& entries, const std::vector<link::ProbeResult>& probes) {
  std::vector<std::vector<std::string>> rows = {{"INDEX", "SERIAL", "NODE", "STATE", "KIND", "PATH"}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const link::DeviceEntry& e = entries[i];
    rows.push_back({std::to_string(i), e.serial.empty() ? "-" : e.serial, e.node.empty() ? "-" : e.node,
                    StateText(probes[i]), e.simulated ? "simulated" : "real", e.path});
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c + 1 < row.size(); ++c) out += row[c] + std::string(widths[c] - row[c].size() + 2, ' ');
    out += row.back() + "\n";
  }
  return out;
}

// Probes the entries one after another, in list order, so probes[i] belongs to entries[i].
std::vector<link::ProbeResult> ProbeAll(const std::vector<link::DeviceEntry>& entries) {
  std::vector<link::ProbeResult> probes;
  for (const link::DeviceEntry& e : entries) probes.push_back(link::ProbeDevice(e));
  return probes;
}

// Built by hand, one object per line, with null for a missing firmware version; an empty list
// prints "[]".
std::string Json(const std::vector<link::DeviceEntry>& entries, const std::vector<link::ProbeResult>& probes) {
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const link::DeviceEntry& e = entries[i];
    const link::ProbeResult& p = probes[i];
    out += (i ? ",\n" : "\n") + std::string("  {\"index\": ") + std::to_string(i) +
           ", \"path\": " + JsonString(e.path) + ", \"node\": " + JsonString(e.node) +
           ", \"serial\": " + JsonString(e.serial) + ", \"simulated\": " + flag(e.simulated) +
           ", \"busy\": " + flag(p.busy) + ", \"answered\": " + flag(p.answered) +
           ", \"firmware\": " + (p.firmware ? JsonString(link::FirmwareText(*p.firmware)) : std::string("null")) +
           ", \"hardware_answered\": " + flag(p.hardwareAnswered) + "}";
  }
  return out + (entries.empty() ? "]\n" : "\n]\n");
}

// Digits only (from_chars for an unsigned type takes no sign or blanks), all of the text, and
// small enough to be an index at all.
bool ParseIndex(std::string_view spec, std::size_t& index) {
  const auto [end, ec] = std::from_chars(spec.data(), spec.data() + spec.size(), index);
  // For example, "12" parses, while "1x" and "-1" do not.
  return ec == std::errc() && end == spec.data() + spec.size();
}

}  // namespace

const link::DeviceEntry* ResolveDevice(std::string_view spec, const std::vector<link::DeviceEntry>& entries,
                                       std::string& error) {
  std::size_t index = 0;
  // A number is tried as an index first, so a serial or node made only of digits below the device
  // count is taken as an index.
  if (ParseIndex(spec, index) && index < entries.size()) return &entries[index];
  // The serial number stays with a programmer when it is plugged in elsewhere; the node doesn't.
  for (auto field : {&link::DeviceEntry::serial, &link::DeviceEntry::node, &link::DeviceEntry::path}) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const link::DeviceEntry& e) {
      // Empty fields are skipped so that an empty spec matches nothing. Every entry's serial is
      // searched before any node, then path.
      return !(e.*field).empty() && e.*field == spec;
    });
    if (found != entries.end()) return &*found;
  }
  error = "no programmer matches --device '" + std::string(spec) + "'";
  if (entries.empty()) {
    error += std::string("; ") + kNoProgrammer;
  } else {
    // The table probes every device again, so the user sees each programmer's index and serial to
    // choose from.
    error += ":\n" + DeviceTable(entries) + std::string(kChooseHint);
  }
  return nullptr;
}

std::string DeviceTable(const std::vector<link::DeviceEntry>& entries) { return Table(entries, ProbeAll(entries)); }

int DevicesCommand(const Args& args) {
  bool json = false;
  // --json is the only word accepted, in any position; any other word is a usage error.
  for (const std::string& a : args) {
    if (a != "--json") {
      std::fprintf(stderr, "torvex-cli: devices: unexpected argument '%s'\nusage: torvex-cli devices [--json]\n",
                   a.c_str());
      return kExitUsage;
    }
    json = true;
  }
  // Even with no programmer the command exits 0: JSON output prints "[]", and the table form says
  // so on stderr.
  const std::vector<link::DeviceEntry> entries = link::MakeDefaultLister()->List();
  const std::vector<link::ProbeResult> probes = ProbeAll(entries);
  if (json) {
    std::fputs(Json(entries, probes).c_str(), stdout);
  } else if (entries.empty()) {
    std::fprintf(stderr, "torvex-cli: %s\n", kNoProgrammer);
  } else {
    std::fputs(Table(entries, probes).c_str(), stdout);
  }
  return kExitOk;
}

}  // namespace torvex::cli
