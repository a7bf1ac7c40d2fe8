// The simulated programmer's outgoing line: packets leave in the order they were posted, each
// after its own pause, from one delivery thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/packet.h"

namespace torvex::sim {

struct QueueItem {
  std::chrono::microseconds delay{0};  // pause after the previous item went out
  link::Packet packet{};
  bool unplug = false;  // instead of a packet: the device drops off the bus
};

using QueueItems = std::vector<QueueItem>;

class PacketQueue final {
 public:
  PacketQueue(std::function<void(const link::Packet&)> deliver, std::function<void()> unplug);
  // Stops at once; what is still waiting is never sent.
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  void Post(QueueItems items);

 private:
  using Clock = std::chrono::steady_clock;
  struct Timed {
    Clock::time_point due;
    QueueItem item;
  };

  void Run();

  std::function<void(const link::Packet&)> m_deliver;
  std::function<void()> m_unplug;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Timed> m_items;
  Clock::time_point m_lastDue{};
  bool m_stop = false;
  std::thread m_thread;  // last: starts after everything it uses exists
};

}  // namespace torvex::sim
