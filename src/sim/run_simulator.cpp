// The simulator as a program: kept apart from the server so code that only serves a given
// device (the tests) doesn't need the device model.
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <cstdio>

#include "sim/server.h"

namespace torvex::sim {

namespace {

#ifdef _WIN32

// The console calls the handler on a thread of its own. Closing the console ends the process
// once the handler returns, so the handler waits until the programmer is unplugged.
class StopRequest final {
 public:
  StopRequest() {
    s_requested = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    s_stopped = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&Handler, TRUE);
  }
  ~StopRequest() {
    ::SetEvent(s_stopped);
    ::SetConsoleCtrlHandler(&Handler, FALSE);
  }
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;
  void Wait() { ::WaitForSingleObject(s_requested, INFINITE); }
  void Stopped() { ::SetEvent(s_stopped); }

 private:
  static BOOL WINAPI Handler(DWORD) {
    ::SetEvent(s_requested);
    ::WaitForSingleObject(s_stopped, 4000);  // the console's grace is 5 s
    return TRUE;
  }
  static inline HANDLE s_requested = nullptr;
  static inline HANDLE s_stopped = nullptr;
};

#else

class StopRequest final {
 public:
  // Blocked before any thread starts, so every thread inherits it and sigwait alone takes them.
  StopRequest() {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, &m_previous);
  }
  ~StopRequest() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;
  void Wait() {
    int signal = 0;
    sigwait(&m_signals, &signal);
  }
  void Stopped() {}

 private:
  sigset_t m_signals{};
  sigset_t m_previous{};
};

#endif

}  // namespace

int RunSimulator(const SimArgs& args) {
  StopRequest stopRequest;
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
      stopRequest.Wait();
      server.Stop();
      stopRequest.Stopped();
      result = 0;
    }
  }
  device.reset();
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
