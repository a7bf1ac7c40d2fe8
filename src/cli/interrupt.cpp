#include "cli/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <thread>

namespace torvex::cli {

struct InterruptWatch::Impl {
  sigset_t signals{};
  sigset_t previous{};
  std::atomic<bool> done{false};
  std::thread thread;
};

InterruptWatch::InterruptWatch(std::function<int()> onSecond)
    : m_impl(std::make_unique<Impl>()), m_onSecond(std::move(onSecond)) {
  sigemptyset(&m_impl->signals);
  sigaddset(&m_impl->signals, SIGINT);
  sigaddset(&m_impl->signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &m_impl->signals, &m_impl->previous);
  m_impl->thread = std::thread([this] {
    for (;;) {
      int signal = 0;
      if (sigwait(&m_impl->signals, &signal) != 0) continue;
      if (m_impl->done) return;
      // SIGTERM (a supervisor stopping the run) ends at once, like a second Ctrl-C.
      if (m_count.fetch_add(1) == 0 && signal == SIGINT) {
        std::fprintf(stderr, "torvex-cli: stopping after the chip in progress (Ctrl-C again ends at once)\n");
        continue;
      }
      const int status = m_onSecond ? m_onSecond() : 130;
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(status);
    }
  });
}

InterruptWatch::~InterruptWatch() {
  m_impl->done = true;
  pthread_kill(m_impl->thread.native_handle(), SIGINT);
  m_impl->thread.join();
  pthread_sigmask(SIG_SETMASK, &m_impl->previous, nullptr);
}

}  // namespace torvex::cli
