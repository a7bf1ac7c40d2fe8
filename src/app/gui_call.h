// Running work on the GUI thread from any thread. Workers never touch widgets: they post here.
// A blocking call waits for the GUI thread but gives up once the window is closing, so a worker
// can never hold the window's shut-down (nor the shut-down hold the worker).
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace torvex::app {

class GuiCall final {
 public:
  explicit GuiCall(QObject* context) : m_context(context) {}

  bool OnGuiThread() const;
  // Runs `work` on the GUI thread later (or now, when called there); calls keep their order.
  void Post(std::function<void()> work) const;
  // Runs `work` on the GUI thread and waits for it; returns its result, or 0 when the window
  // closed before it could run.
  long long Blocking(std::function<long long()> work) const;

  // From now on blocking calls return at once and posted work is dropped.
  void Close() { m_closing->store(true); }
  bool Closing() const { return m_closing->load(); }

 private:
  QObject* m_context;
  std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace torvex::app
