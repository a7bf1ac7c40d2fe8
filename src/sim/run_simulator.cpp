// The simulator as a program: kept apart from the server so code that only serves a given
// device (the tests) doesn't need the device model.
#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "sim/server.h"

namespace torvex::sim {

int RunSimulator(const SimArgs& args) {
  // Blocked before any thread starts, so every thread inherits it and sigwait alone takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

  int result = 1;
  std::string error;
  std::shared_ptr<Device> device = MakeDevice(args.device, error);
  if (!device) {
    std::fprintf(stderr, "torvex-sim: %s\n", error.c_str());
  } else {
    SimServer server(device, args.server);
    if (!server.Start(error)) {
      std::fprintf(stderr, "torvex-sim: %s\n", error.c_str());
    } else {
      std::printf("torvex-sim: serving %s at %s (Ctrl-C unplugs)\n", server.DevicePath().c_str(),
                  server.SocketPath().c_str());
      std::fflush(stdout);
      int signal = 0;
      sigwait(&stopSignals, &signal);
      server.Stop();
      result = 0;
    }
  }
  device.reset();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

int SimCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s\n", kSimUsage);
    return 0;
  }
  SimArgs parsed;
  std::string error;
  if (!ParseSimArgs(args, parsed, error)) {
    std::fprintf(stderr, "torvex-sim: %s\n%s\n", error.c_str(), kSimUsage);
    return 2;
  }
  return RunSimulator(parsed);
}

}  // namespace torvex::sim
