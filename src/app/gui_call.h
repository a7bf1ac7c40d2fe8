// Running work on the GUI thread from any thread. Workers never touch widgets: they queue work
// here. The queue is ours (a std::mutex), and the GUI thread is woken through an eventfd, so
// every hand-over is visible to the thread sanitizer, unlike Qt's own event posting. A
// blocking call waits for the GUI thread but gives up once the window is closing, so a worker
// can never hold the window's shut-down (nor the shut-down hold the worker).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;
class QSocketNotifier;

namespace torvex::app {

class GuiCall final {
 public:
  // Constructed on the GUI thread.
  GuiCall();
  ~GuiCall();
  GuiCall(const GuiCall&) = delete;
  GuiCall& operator=(const GuiCall&) = delete;

  bool OnGuiThread() const { return std::this_thread::get_id() == m_guiThread; }
  // Runs `work` on the GUI thread later (or now, when called there); work queued from one
  // thread runs in the order it was queued.
  void Post(std::function<void()> work);
  // Runs `work` on the GUI thread and waits for it; returns its result, or 0 when the window
  // closed before it could run.
  long long Blocking(std::function<long long()> work);

  // From now on blocking calls return at once and queued work is dropped.
  void Close() { m_closing.store(true); }
  bool Closing() const { return m_closing.load(); }

 private:
  void Drain();

  std::thread::id m_guiThread;
  int m_wake = -1;  // eventfd
  std::unique_ptr<QSocketNotifier> m_notifier;
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_queue;
  std::atomic<bool> m_closing{false};
};

}  // namespace torvex::app
