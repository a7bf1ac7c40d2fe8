// Commands that talk to a programmer: connect, fw-update, eeprom-read, statistics, chip-test,
// and sim (the simulated programmer as a process).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "chips/catalog.h"
#include "cli/cli_port.h"
#include "cli/commands.h"
#include "link/programmer.h"
#include "link/tracing_zodad.h"
#include "link/zodad_impl.h"
#include "sim/inprocess.h"
#include "sim/server.h"

namespace torvex::cli {
namespace {

using namespace std::chrono_literals;

struct LinkOptions {
  std::string chip = "K2B4";  // the start-up default
  bool sim = false;
  bool keepChip = false;
  std::string device;
  std::string scenario;
  std::string trace;
  int waitMs = 500;
};

// Parses the options every programmer command shares; other words are left in `rest`.
bool ParseLinkOptions(const Args& args, LinkOptions& o, Args& rest, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string text;
    if (a == "--sim") {
      o.sim = true;
    } else if (a == "--keep-chip") {
      o.keepChip = true;
    } else if (a == "--chip") {
      if (!value(o.chip)) return false;
    } else if (a == "--device") {
      if (!value(o.device)) return false;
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
    } else if (!a.empty() && a[0] == '-') {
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
  if (!o.scenario.empty() && !o.sim) {
    error = "--scenario applies to --sim (give it to torvex-sim for a simulator process)";
    return false;
  }
  const chips::ChipModel* model = chips::FindByModel(o.chip);
  if (model == nullptr) {
    error = "unknown chip model '" + o.chip + "' (see torvex-cli chips)";
    return false;
  }
  o.chip = std::string(model->model);
  return true;
}

// Only the device with the given path, so --device picks one programmer out of several.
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

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Everything one command needs to talk to a programmer, torn down in the right order.
class Session {
 public:
  bool Open(const LinkOptions& o, std::string& error) {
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
    } else {
      lister = link::MakeDefaultLister();
      if (!o.device.empty()) lister = std::make_unique<OnePathLister>(std::move(lister), o.device);
    }
    m_library = link::MakeZodad(std::move(lister));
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
    m_log = std::make_unique<link::Logger>(m_port);
    m_programmer = std::make_unique<link::Programmer>(*zodad, *m_log, pacing);
    m_programmer->SetChipModel(o.chip);
    return true;
  }

  ~Session() {
    m_programmer.reset();  // closes the device and joins the threads before the library goes
    m_tracing.reset();
    m_library.reset();
  }

  // Connects; false (after the log has said why) when no link came up.
  bool Connect() {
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

  link::Programmer& P() { return *m_programmer; }
  CliPort& Port() { return m_port; }

 private:
  CliPort m_port;
  std::unique_ptr<link::Zodad> m_library;
  std::unique_ptr<std::FILE, FileCloser> m_traceFile;
  std::unique_ptr<link::TracingZodad> m_tracing;
  std::unique_ptr<link::Logger> m_log;
  std::unique_ptr<link::Programmer> m_programmer;
  std::string m_path;
  bool m_gone = false;
};

int Usage(const char* usage, const std::string& error) {
  if (!error.empty()) std::fprintf(stderr, "torvex-cli: %s\n", error.c_str());
  std::fprintf(stderr, "usage: torvex-cli %s\n", usage);
  return kExitUsage;
}

constexpr const char* kLinkUsage = "[--chip MODEL] [--sim | --device PATH] [--scenario FILE] [--wait MS] [--trace FILE]";

// Opens the session and connects; returns 0 to go on, or the exit code to end with.
int Start(const char* command, const Args& args, LinkOptions& o, Args& rest, Session& session, std::size_t words) {
  std::string error;
  if (!ParseLinkOptions(args, o, rest, error) || rest.size() != words) {
    return Usage((std::string(command) + (words ? " FILE " : " ") + kLinkUsage).c_str(), error);
  }
  if (!session.Open(o, error)) {
    std::fprintf(stderr, "torvex-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  return session.Connect() ? 0 : kExitLink;
}

void PrintDetected(const link::DetectResult& d, link::Logger& log) {
  if (d[0] != 0 || d[1] != 0) return;
  if (d[2] == 0 && d[3] == 0) {
    log.Message("未检测到芯片，请确保连线无误!\n");
    return;
  }
  const auto code = static_cast<std::uint16_t>(d[2] << 8 | d[3]);
  if (const chips::ChipModel* m = chips::FindByDetectedCode(code)) {
    std::printf("detected chip: %.*s (code 0x%04X)\n", static_cast<int>(m->model.size()), m->model.data(), code);
  } else {
    std::printf("detected chip code 0x%04X: not a catalog entry\n", code);
  }
}

}  // namespace

int ConnectCommand(const Args& args) {
  LinkOptions o;
  Args rest;
  Session session;
  if (const int code = Start("connect", args, o, rest, session, 0); code != 0) return code;
  if (!session.WaitFor([] { return false; }, std::chrono::milliseconds(o.waitMs))) return kExitLink;
  if (session.Port().Detected()) PrintDetected(session.P().State().Detect(), session.P().Log());
  return session.Port().Fails() > 0 ? kExitFailed : kExitOk;
}

int FwUpdateCommand(const Args& args) {
  LinkOptions o;
  Args rest;
  Session session;
  if (const int code = Start("fw-update", args, o, rest, session, 1); code != 0) return code;
  session.P().FwMode();
  if (!session.P().FwUpdate(rest[0])) return kExitUsage;
  link::Programmer& p = session.P();
  if (!session.WaitFor([&] { return !p.JobRunning(); }, std::chrono::hours(1))) {
    p.JoinJob();
    return kExitLink;
  }
  p.JoinJob();
  switch (p.LastJobOutcome()) {
    case link::JobOutcome::Ok: return kExitOk;
    case link::JobOutcome::Refused: return kExitFailed;
    default: return kExitLink;
  }
}

int EepromReadCommand(const Args& args) {
  LinkOptions o;
  o.waitMs = 3000;
  Args rest;
  Session session;
  if (const int code = Start("eeprom-read", args, o, rest, session, 0); code != 0) return code;
  link::Programmer& p = session.P();
  const int before = session.Port().Packets();
  p.EepromRead();
  // The dump ends with the programmer's 0xA8 packet; seven packets in all.
  const bool alive =
      session.WaitFor([&] { return session.Port().SawLine("读取EEPROM数据结束"); }, std::chrono::milliseconds(o.waitMs));
  if (!alive) return kExitLink;
  if (!session.Port().SawLine("读取EEPROM数据结束")) {
    std::fprintf(stderr, "torvex-cli: no EEPROM dump within %d ms (%d packets came)\n", o.waitMs,
                 session.Port().Packets() - before);
    return kExitLink;
  }
  return kExitOk;
}

namespace {

// Sends a request whose answer is a result block, waits for the block and prints it.
template <typename Send, typename Got, typename Print>
int RequestResult(const char* command, const Args& args, int waitMs, Send send, Got got, Print print) {
  LinkOptions o;
  o.waitMs = waitMs;
  Args rest;
  Session session;
  if (const int code = Start(command, args, o, rest, session, 0); code != 0) return code;
  if (send(session.P()) != 0) return kExitLink;
  if (!session.WaitFor([&] { return got(session.Port()); }, std::chrono::milliseconds(o.waitMs))) return kExitLink;
  if (!got(session.Port())) {
    std::fprintf(stderr, "torvex-cli: %s: no answer within %d ms\n", command, o.waitMs);
    return kExitLink;
  }
  print(session.P().State());
  return session.Port().Fails() > 0 ? kExitFailed : kExitOk;
}

template <typename Block>
void PrintBlock(const char* label, const Block& block) {
  std::printf("%s:", label);
  for (const int v : block) std::printf(" %d", v);
  std::printf("\n");
}

}  // namespace

int StatisticsCommand(const Args& args) {
  return RequestResult(
      "statistics", args, 3000, [](link::Programmer& p) { return p.ReadStatistics(); },
      [](const CliPort& port) { return port.GotStatistics(); },
      [](const link::LinkState& s) { PrintBlock("statistics", s.Statistics()); });
}

int ChipTestCommand(const Args& args) {
  return RequestResult(
      "chip-test", args, 10000, [](link::Programmer& p) { return p.ChipTest(); },
      [](const CliPort& port) { return port.GotTestResult(); },
      [](const link::LinkState& s) { PrintBlock("test result", s.Test()); });
}

int SimCommand(const Args& args) { return sim::SimCommand(args); }

}  // namespace torvex::cli
