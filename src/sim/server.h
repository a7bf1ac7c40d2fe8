// The socket simulator: one simulated programmer served on a socket (a Unix socket, or on
// Windows a loopback port named by a file) in the runtime directory, so another process (the app, the CLI) finds it like a plugged-in programmer.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/sim_net.h"
#include "sim/device.h"

namespace torvex::sim {

struct ServerOptions {
  std::string runtimeDir;  // empty: link::RuntimeDir()
  std::string name;        // socket "torvex-sim-<name>.sock"; empty: the process id
  bool verbose = false;    // tell stderr about hosts coming and going
};

class SimServer final {
 public:
  SimServer(std::shared_ptr<Device> device, ServerOptions options = {});
  ~SimServer();  // Stop()
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds the socket (replacing what a dead simulator left) and serves on a thread of its own.
  // Fails when the directory is unusable or a live simulator already serves that name.
  bool Start(std::string& error);
  // Unplugs: drops the host, removes the socket and ends the thread. Idempotent.
  void Stop();

  const std::string& SocketPath() const { return m_socketPath; }
  std::string DevicePath() const;

 private:
  struct Outbox;
  void Serve();

  std::shared_ptr<Device> m_device;
  ServerOptions m_options;
  std::string m_socketPath;
  std::shared_ptr<Outbox> m_outbox;
  link::simnet::Listener m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct SimArgs {
  DeviceOptions device;
  ServerOptions server;
};

// A simulator's name ends up in a file name and serves as its serial number: letters, digits,
// '-' and '_' only, and not empty.
bool IsValidSimName(std::string_view name);

// `[--speed F] [--scenario FILE] [--state FILE] [--keep-chip] [--name NAME]`; false with `error`
// on a bad one.
bool ParseSimArgs(const std::vector<std::string>& args, SimArgs& out, std::string& error);
// Serves a new device until SIGINT or SIGTERM (on Windows Ctrl-C, Ctrl-Break or closing the console), then unplugs and returns 0; 1 when it can't start.
int RunSimulator(const SimArgs& args);
// Parse and run, for `torvex-sim ...` and `torvex-cli sim ...`; 2 on bad arguments.
int SimCommand(const std::vector<std::string>& args);

inline constexpr const char* kSimUsage =
    "usage: torvex-sim [--speed F] [--scenario FILE] [--state FILE] [--keep-chip] [--name NAME]\n"
    "  --name NAME  the programmer's name and serial number (letters, digits, '-', '_'; default: the process id)";

}  // namespace torvex::sim
