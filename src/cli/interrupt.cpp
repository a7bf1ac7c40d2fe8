/*
 * Lets a run stop gently on the first Ctrl-C and end at once on the second. The first SIGINT or
 * CTRL_C_EVENT only raises the shared counter that StopRequested reads and prints a notice. A
 * second one, or SIGTERM, Ctrl-Break or closing the console, calls onSecond and exits with its
 * status. On Windows the console handler reaches the watch through a static pointer guarded by a
 * mutex. Elsewhere the constructor blocks both signals and a thread takes them with sigwait.
 */
#include "cli/interrupt.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace torvex::cli {

namespace {
constexpr const char* kFirstNotice = "torvex-cli: stopping after the chip in progress (Ctrl-C again ends at once)\n";
}  // namespace

#ifdef _WIN32

// The console calls the handler on a thread of its own; one watch at a time is registered.
struct InterruptWatch::Impl {
  static BOOL WINAPI Handler(DWORD event) {
    std::lock_guard<std::mutex> lock(mutex);
    // With no watch registered, returning FALSE passes the event on to the next handler.
    if (current == nullptr) return FALSE;
    // Ctrl-Break and closing the console end at once, as SIGTERM does elsewhere.
    if (current->m_count.fetch_add(1) == 0 && event == CTRL_C_EVENT) {
      std::fputs(kFirstNotice, stderr);
      return TRUE;
    }
    const int status = current->m_onSecond ? current->m_onSecond() : 130;
    // _Exit skips destructors and atexit handlers, so buffered output is flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  static inline std::mutex mutex;
  static inline InterruptWatch* current = nullptr;
};

InterruptWatch::InterruptWatch(std::function<int()> onSecond)
    : m_impl(std::make_unique<Impl>()), m_onSecond(std::move(onSecond)) {
  std::lock_guard<std::mutex> lock(Impl::mutex);
  Impl::current = this;
  ::SetConsoleCtrlHandler(&Impl::Handler, TRUE);
}

InterruptWatch::~InterruptWatch() {
  ::SetConsoleCtrlHandler(&Impl::Handler, FALSE);
  std::lock_guard<std::mutex> lock(Impl::mutex);
  // The destructor waits on the lock, so a handler that is already running finishes before the
  // pointer is cleared.
  Impl::current = nullptr;
}

#else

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
  // The old mask is kept so the destructor can restore it. Threads made after this inherit the
  // block.
  pthread_sigmask(SIG_BLOCK, &m_impl->signals, &m_impl->previous);
  m_impl->thread = std::thread([this] {
    for (;;) {
      int signal = 0;
      if (sigwait(&m_impl->signals, &signal) != 0) continue;
      // The destructor sets done before sending its own SIGINT, so that wake-up ends the loop
      // instead of being counted.
      if (m_impl->done) return;
      // SIGTERM (a supervisor stopping the run) ends at once, like a second Ctrl-C.
      if (m_count.fetch_add(1) == 0 && signal == SIGINT) {
        std::fputs(kFirstNotice, stderr);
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
  // The mask is restored only after the join, once the watcher no longer takes signals.
  pthread_sigmask(SIG_SETMASK, &m_impl->previous, nullptr);
}

#endif

}  // namespace torvex::cli
