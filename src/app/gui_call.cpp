#include "app/gui_call.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <chrono>
#include <condition_variable>
#include <cstdint>

namespace torvex::app {

GuiCall::GuiCall() : m_guiThread(std::this_thread::get_id()) {
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wake >= 0) {
    m_notifier = std::make_unique<QSocketNotifier>(m_wake, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Drain(); });
  }
}

GuiCall::~GuiCall() {
  m_notifier.reset();
  if (m_wake >= 0) ::close(m_wake);
}

void GuiCall::Post(std::function<void()> work) {
  if (OnGuiThread()) {
    work();
    return;
  }
  if (Closing()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(work));
  }
  const std::uint64_t one = 1;
  // A full counter (never in practice) still leaves the descriptor readable, so nothing is lost.
  [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

void GuiCall::Drain() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_queue.empty()) return;
      work = std::move(m_queue.front());
      m_queue.pop_front();
    }
    if (!Closing()) work();
  }
}

long long GuiCall::Blocking(std::function<long long()> work) {
  if (OnGuiThread()) return work();
  if (Closing()) return 0;
  // Shared with the queued call, which may run (or be dropped) after this thread gave up.
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    long long result = 0;
  };
  auto slot = std::make_shared<Slot>();
  Post([slot, work = std::move(work)] {
    const long long r = work();
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->result = r;
    slot->finished = true;
    slot->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(slot->mutex);
  while (!slot->finished) {
    // Wake now and then to see whether the window is closing and will never run the call.
    slot->done.wait_for(lock, std::chrono::milliseconds(50));
    if (!slot->finished && Closing()) return 0;
  }
  return slot->result;
}

}  // namespace torvex::app
