// Ctrl-C during a production run: the first asks the run to stop after the chip in progress,
// the second ends the process at once with the status `onSecond` returns (it closes the link).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace torvex::cli {

class InterruptWatch {
 public:
  // Must be made before any other thread starts, so every thread inherits the blocked signal
  // and only the watcher takes it.
  explicit InterruptWatch(std::function<int()> onSecond);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool StopRequested() const { return m_count.load() > 0; }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::atomic<int> m_count{0};
  std::function<int()> m_onSecond;
};

}  // namespace torvex::cli
