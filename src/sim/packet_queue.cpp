#include "sim/packet_queue.h"

#include <algorithm>
#include <utility>

namespace torvex::sim {

PacketQueue::PacketQueue(std::function<void(const link::Packet&)> deliver, std::function<void()> unplug)
    : m_deliver(std::move(deliver)), m_unplug(std::move(unplug)), m_thread([this] { Run(); }) {}

PacketQueue::~PacketQueue() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void PacketQueue::Post(QueueItems items) {
  if (items.empty()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Pauses run one after another: an item waits for the one before it, never overtakes it.
    for (QueueItem& item : items) {
      const Clock::time_point due = std::max(Clock::now(), m_lastDue) + item.delay;
      m_lastDue = due;
      m_items.push_back({due, std::move(item)});
    }
  }
  m_wake.notify_all();
}

void PacketQueue::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_items.empty(); });
    if (m_stop) return;
    const Clock::time_point due = m_items.front().due;
    if (Clock::now() < due) {
      m_wake.wait_until(lock, due, [this] { return m_stop; });
      continue;
    }
    const QueueItem item = m_items.front().item;
    m_items.pop_front();
    // Delivery runs unlocked so the receiving side may post again from inside it.
    lock.unlock();
    if (item.unplug) {
      m_unplug();
    } else {
      m_deliver(item.packet);
    }
    lock.lock();
  }
}

}  // namespace torvex::sim
