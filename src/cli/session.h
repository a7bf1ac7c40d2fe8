// What every command that talks to a programmer shares: the link options, the library (real
// programmers, simulator processes or an in-process simulator), the log and the link itself.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "chips/catalog.h"
#include "cli/chip_names.h"
#include "cli/cli_port.h"
#include "cli/commands.h"
#include "cli/devices.h"
#include "jobs/settings.h"
#include "link/programmer.h"
#include "link/tracing_zodad.h"
#include "link/zodad_impl.h"
#include "link/zodad_library.h"
#include "sim/device.h"
#include "sim/inprocess.h"

namespace torvex::cli {

using namespace std::chrono_literals;

struct LinkOptions {
  std::string chip = "K2B4";  // the start-up default
  bool sim = false;
  bool keepChip = false;
  std::string device;
  std::string library;  // the maker's programmer library to load instead of our own transports
  std::string scenario;
  std::string trace;
  int waitMs = 500;
  bool waitGiven = false;  // `program` then waits this long for each verdict instead of its derived time-out
};

// Parses the options every programmer command shares; other words are left in `rest`.
inline bool ParseLinkOptions(const Args& args, LinkOptions& o, Args& rest, std::string& error, bool acceptOthers) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) { return TakeValue(args, i, out, error); };
    std::string text;
    if (a == "--sim") {
      o.sim = true;
    } else if (a == "--keep-chip") {
      o.keepChip = true;
    } else if (a == "--chip") {
      if (!value(o.chip)) return false;
    } else if (a == "--device") {
      if (!value(o.device)) return false;
    } else if (a == "--library") {
      if (!value(o.library)) return false;
    } else if (a == "--scenario") {
      if (!value(o.scenario)) return false;
    } else if (a == "--trace") {
      if (!value(o.trace)) return false;
    } else if (a == "--wait") {
      if (!value(text)) return false;
      char* end = nullptr;
      const long ms = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || ms < 0 || ms > 3600000) {
        error = "--wait takes milliseconds (0 to 3600000), not '" + text + "'";
        return false;
      }
      o.waitMs = static_cast<int>(ms);
      o.waitGiven = true;
    } else if (!a.empty() && a[0] == '-' && !acceptOthers) {
      error = "unknown option '" + a + "'";
      return false;
    } else {
      rest.push_back(a);
    }
  }
  if (o.sim && !o.device.empty()) {
    error = "--sim and --device exclude each other";
    return false;
  }
  if (!o.library.empty() && (o.sim || !o.device.empty())) {
    error = "--library excludes --sim and --device (the library finds its own programmer)";
    return false;
  }
  if (!o.scenario.empty() && !o.sim) {
    error = "--scenario applies to --sim (give it to torvex-sim for a simulator process)";
    return false;
  }
  const chips::ChipModel* model = FindChip(o.chip, error);
  if (model == nullptr) return false;
  o.chip = std::string(model->model);
  return true;
}

// Only the device with the given path, so the library sees just the programmer --device chose.
class OnePathLister final : public link::DeviceLister {
 public:
  OnePathLister(std::unique_ptr<link::DeviceLister> inner, std::string path)
      : m_inner(std::move(inner)), m_path(std::move(path)) {}
  std::vector<link::DeviceEntry> List() override {
    std::vector<link::DeviceEntry> out;
    for (link::DeviceEntry& e : m_inner->List()) {
      if (e.path == m_path) out.push_back(std::move(e));
    }
    return out;
  }

 private:
  std::unique_ptr<link::DeviceLister> m_inner;
  std::string m_path;
};

// Narrows `lister` to the programmer `spec` (--device) names. With no --device, a command that
// finds several programmers refuses to pick one: which it would get depends on which is busy.
// `serial` is the chosen one's serial number (empty when unknown).
inline bool ChooseDevice(const std::string& spec, std::unique_ptr<link::DeviceLister>& lister, std::string& serial,
                         std::string& error) {
  const std::vector<link::DeviceEntry> entries = lister->List();
  if (spec.empty()) {
    if (entries.size() == 1) serial = entries[0].serial;
    if (entries.size() <= 1) return true;
    error = "more than one programmer is connected:\n" + DeviceTable(entries) + std::string(kChooseHint);
    return false;
  }
  std::string path = spec;  // with nothing listed at all, the link reports "no programmer" as before
  if (!entries.empty()) {
    const link::DeviceEntry* chosen = ResolveDevice(spec, entries, error);
    if (chosen == nullptr) return false;
    path = chosen->path;
    serial = chosen->serial;
  }
  lister = std::make_unique<OnePathLister>(std::move(lister), path);
  return true;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Everything one command needs to talk to a programmer, torn down in the right order.
class Session {
 public:
  bool Open(const LinkOptions& o, std::string& error) {
    if (OutputLevel() == Verbosity::Quiet) m_port.SetLogStream(nullptr);
    std::unique_ptr<link::DeviceLister> lister;
    link::Pacing pacing;
    if (o.sim) {
      sim::DeviceOptions dev;
      dev.keepChip = o.keepChip;
      dev.scenarioFile = o.scenario;
      std::unique_ptr<sim::Device> device = sim::MakeDevice(dev, error);
      if (!device) return false;
      lister = sim::MakeInProcessLister(std::shared_ptr<sim::Device>(std::move(device)));
      pacing = {0ms, 1ms, pacing.firmwareBlockTimeout};  // nothing to pace in-process
      m_inProcess = true;
    } else if (std::string path = LibraryPath(o); !path.empty() && o.device.empty()) {
      m_library = LoadMakersLibrary(path, error);
      if (!m_library) return false;
      m_libraryPath = path;
    } else {
      lister = link::MakeDefaultLister();
      if (!ChooseDevice(o.device, lister, m_serial, error)) return false;
    }
    if (!m_library) m_library = link::MakeZodad(std::move(lister));
    link::Zodad* zodad = m_library.get();
    if (!o.trace.empty()) {
      m_traceFile.reset(std::fopen(o.trace.c_str(), "w"));
      if (!m_traceFile) {
        error = "cannot write the trace file " + o.trace;
        return false;
      }
      m_tracing = std::make_unique<link::TracingZodad>(*zodad, m_traceFile.get());
      zodad = m_tracing.get();
    }
    if (OutputLevel() == Verbosity::Verbose) {
      m_readable = std::make_unique<link::TracingZodad>(*zodad, stderr, link::TracingZodad::Format::Readable);
      zodad = m_readable.get();
    }
    m_log = std::make_unique<link::Logger>(m_port);
    m_programmer = std::make_unique<link::Programmer>(*zodad, *m_log, pacing);
    m_programmer->SetChipModel(o.chip);
    return true;
  }

  ~Session() {
    m_programmer.reset();  // closes the device and joins the threads before the library goes
    m_readable.reset();
    m_tracing.reset();
    m_library.reset();
  }

  // Connects; false (after the log has said why) when no link came up.
  bool Connect() {
    // Which of the maker's libraries a run went through, for whoever reads its log later.
    if (!m_libraryPath.empty() && OutputLevel() != Verbosity::Quiet) {
      std::fprintf(stderr, "torvex-cli: %s\n", link::DescribeLibrary(m_libraryPath, m_library->GetDllVersion()).c_str());
    }
    m_programmer->StartUp();
    m_programmer->ConnectToggle();
    const link::LinkState& s = m_programmer->State();
    if (s.connected == 0 || s.receiverRunning == 0) return false;
    m_path = m_programmer->Library().GetDevicePathNameNew();
    return true;
  }

  // Waits until `done` holds or `timeout` passes; false when the programmer went away first
  // (it is then handled as a removal, as the desktop would on the device notification).
  template <typename Done>
  bool WaitFor(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (DeviceGone()) return false;
      if (std::chrono::steady_clock::now() >= deadline) return true;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  bool DeviceGone() {
    if (m_gone) return true;
    if (m_programmer->Library().IsConnected() != 0) return false;
    m_gone = true;
    m_programmer->OnDeviceRemoval(m_path);
    return true;
  }

  // A second Ctrl-C: the link closes at once, whatever is in flight.
  void CloseNow() {
    if (m_programmer) m_programmer->Library().CloseDevice(m_programmer->State().deviceHandle.load());
  }

  const std::string& DevicePath() const { return m_path; }
  const std::string& Serial() const { return m_serial; }
  bool Simulated() const { return m_inProcess || m_path.find("#SIM&") != std::string::npos; }

  link::Programmer& P() { return *m_programmer; }
  bool InProcess() const { return m_inProcess; }
  CliPort& Port() { return m_port; }

 private:
  // --library, else the settings file's choice (none unless someone set one up), which is
  // taken from the settings file's directory when relative.
  static std::string LibraryPath(const LinkOptions& o) {
    if (!o.library.empty() || o.sim) return o.library;
    const std::filesystem::path settings = jobs::DefaultSettingsPath();
    const std::string stored = jobs::SettingsFile(settings).ReadString(jobs::kSectionTorvex, kLibraryKey);
    if (stored.empty() || std::filesystem::path(stored).is_absolute()) return stored;
    return (settings.parent_path() / stored).string();
  }

  static std::unique_ptr<link::Zodad> LoadMakersLibrary(const std::string& path, std::string& error) {
    const std::string calling =
        jobs::SettingsFile(jobs::DefaultSettingsPath()).ReadString(jobs::kSectionTorvex, kLibraryCallingKey);
    const std::optional<link::CallingConvention> convention = link::ParseCallingConvention(calling);
    if (!convention) {
      error = std::string(kLibraryCallingKey) + "=" + calling + " in the settings file: stdcall or cdecl";
      return nullptr;
    }
    return link::LoadZodadLibrary(path, *convention, error);
  }

  static constexpr std::string_view kLibraryKey = "Library";
  static constexpr std::string_view kLibraryCallingKey = "LibraryCalling";

  CliPort m_port;
  std::unique_ptr<link::Zodad> m_library;
  std::string m_libraryPath;  // the maker's library, when one was loaded
  std::unique_ptr<std::FILE, FileCloser> m_traceFile;
  std::unique_ptr<link::TracingZodad> m_tracing;
  std::unique_ptr<link::TracingZodad> m_readable;  // -v: the calls as lines on stderr
  std::unique_ptr<link::Logger> m_log;
  std::unique_ptr<link::Programmer> m_programmer;
  std::string m_path;
  bool m_gone = false;
  bool m_inProcess = false;
  std::string m_serial;

};

// A bad argument is one line on stderr, naming where the command's help is; without a
// message, the command's usage line.
inline int Usage(const char* usage, const std::string& error) {
  const std::string_view u(usage);
  const std::string command(u.substr(0, u.find(' ')));
  if (!error.empty()) {
    std::fprintf(stderr, "torvex-cli: %s (torvex-cli help %s)\n", error.c_str(), command.c_str());
  } else {
    std::fprintf(stderr, "usage: torvex-cli %s\n", usage);
  }
  return kExitUsage;
}

constexpr const char* kLinkUsage =
    "[--chip MODEL] [--sim | --device INDEX|SERIAL|NODE|PATH | --library PATH] [--scenario FILE] [--wait MS] [--trace FILE]";

// Opens the session and connects; returns 0 to go on, or the exit code to end with.
inline int Start(const char* command, const Args& args, LinkOptions& o, Args& rest, Session& session, std::size_t words) {
  std::string error;
  if (!ParseLinkOptions(args, o, rest, error, false) || rest.size() != words) {
    return Usage((std::string(command) + (words ? " FILE " : " ") + kLinkUsage).c_str(), error);
  }
  if (!session.Open(o, error)) {
    std::fprintf(stderr, "torvex-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  return session.Connect() ? 0 : kExitLink;
}


}  // namespace torvex::cli
