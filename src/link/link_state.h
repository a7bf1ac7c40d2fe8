// What the connect handler, the receiver and the transfer threads share about one programmer
// link. Everything here is read and written from several threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace torvex::link {

using EepromBytes = std::array<std::uint8_t, 256>;
using ErrorStatistics = std::array<int, 12>;
using TestResult = std::array<int, 15>;
using DetectResult = std::array<int, 6>;

class LinkState final {
 public:
  std::atomic<int> connected{0};
  std::atomic<int> receiverRunning{0};
  std::atomic<int> deviceHandle{-1};
  std::atomic<int> deviceCount{0};
  std::atomic<int> deviceIndex{0};
  std::atomic<bool> hwVersionSeen{false};
  std::atomic<bool> progressSteps{false};

  // Milliseconds of the steady clock: when the current packet came, and when the current step
  // began; reports print the difference.
  std::atomic<std::uint32_t> packetTick{0};
  std::atomic<std::uint32_t> stepStartTick{0};
  // Packets received on this link, so a caller can tell whether the programmer has gone quiet.
  std::atomic<std::uint32_t> packets{0};
  // Packets whose every effect and event has been carried out.
  std::atomic<std::uint32_t> packetsHandled{0};

  // The programmer's verdicts as the receiver reported them (the transfer threads also show a
  // face when they end; these count only the programmer's own pass and fail results).
  std::atomic<int> passVerdicts{0};
  std::atomic<int> failVerdicts{0};

  std::atomic<int> attemptCount{0};
  std::atomic<int> okCount{0};
  std::atomic<int> ngCount{0};

  // What the last prepared job tells the calibration and position reports: its frequency
  // index, and the image words that hold the OTP position of K2B4/K2C7 and of M6A2.
  std::atomic<int> freqIndex{5};
  std::atomic<std::uint16_t> jobWord2010{0xFFFF};
  std::atomic<std::uint16_t> jobWord800C{0xFFFF};

  // The handshake cell. A sender arms it with its waiting value before it commits a block;
  // the receiver stores each answer. Answers are also counted, so a sender waiting for two of
  // them cannot miss one that came back before it looked again.
  std::uint32_t Arm(std::uint8_t waiting) {
    std::lock_guard<std::mutex> lock(m_linkLock);
    m_reply.store(waiting);
    return m_answers.load();
  }
  void Answer(std::uint8_t value) {
    std::lock_guard<std::mutex> lock(m_linkLock);
    m_reply.store(value);
    m_answers.fetch_add(1);
  }
  std::uint8_t Reply() const { return m_reply.load(); }
  std::uint32_t Answers() const { return m_answers.load(); }

  // Where answers and verdicts stood when a sender made the last request of its job (the mode
  // request, the final commit or the trailer), and when: whatever comes after it is the
  // programmer's word on that job.
  struct RequestMark {
    std::uint32_t answers = 0;
    int passVerdicts = 0;
    int failVerdicts = 0;
    std::chrono::steady_clock::time_point at{};
  };
  void MarkLastRequest() {
    std::lock_guard<std::mutex> lock(m_linkLock);
    m_mark = {m_answers.load(), passVerdicts.load(), failVerdicts.load(), std::chrono::steady_clock::now()};
  }
  RequestMark LastRequest() const {
    std::lock_guard<std::mutex> lock(m_linkLock);
    return m_mark;
  }

  EepromBytes Eeprom() const { return Get(m_eeprom); }
  void StoreEepromChunk(std::size_t offset, const std::uint8_t* bytes, std::size_t count);
  ErrorStatistics Statistics() const { return Get(m_statistics); }
  void SetStatistics(const ErrorStatistics& v) { Set(m_statistics, v); }
  TestResult Test() const { return Get(m_test); }
  void SetTest(const TestResult& v) {
    Set(m_test, v);
    m_tests.fetch_add(1);
  }
  // How many test results have come on this link, so a waiter can tell a new one.
  std::uint32_t Tests() const { return m_tests.load(); }
  DetectResult Detect() const { return Get(m_detect); }
  void SetDetect(const DetectResult& v) { Set(m_detect, v); }

 private:
  template <typename T>
  T Get(const T& field) const {
    std::lock_guard<std::mutex> lock(m_results);
    return field;
  }
  template <typename T>
  void Set(T& field, const T& value) {
    std::lock_guard<std::mutex> lock(m_results);
    field = value;
  }

  mutable std::mutex m_linkLock;
  std::atomic<std::uint8_t> m_reply{0};
  std::atomic<std::uint32_t> m_answers{0};
  RequestMark m_mark;
  mutable std::mutex m_results;
  EepromBytes m_eeprom{};
  ErrorStatistics m_statistics{};
  TestResult m_test{};
  std::atomic<std::uint32_t> m_tests{0};
  DetectResult m_detect{};
};

}  // namespace torvex::link
