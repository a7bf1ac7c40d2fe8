#include "app/gui_call.h"

#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace torvex::app {

bool GuiCall::OnGuiThread() const { return QThread::currentThread() == m_context->thread(); }

void GuiCall::Post(std::function<void()> work) const {
  if (OnGuiThread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(
      m_context,
      [closing = m_closing, work = std::move(work)] {
        if (!closing->load()) work();
      },
      Qt::QueuedConnection);
}

long long GuiCall::Blocking(std::function<long long()> work) const {
  if (OnGuiThread()) return work();
  if (Closing()) return 0;
  // Shared with the posted call, which may run (or be dropped) after this thread gave up.
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    long long result = 0;
  };
  auto slot = std::make_shared<Slot>();
  QMetaObject::invokeMethod(
      m_context,
      [slot, closing = m_closing, work = std::move(work)] {
        const long long r = closing->load() ? 0 : work();
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->result = r;
        slot->finished = true;
        slot->done.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(slot->mutex);
  while (!slot->finished) {
    // Wake now and then to see whether the window is closing and will never run the call.
    slot->done.wait_for(lock, std::chrono::milliseconds(50));
    if (!slot->finished && Closing()) return 0;
  }
  return slot->result;
}

}  // namespace torvex::app
