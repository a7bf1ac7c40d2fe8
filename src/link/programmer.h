// One programmer link: finding and opening the programmer, the receiver thread that decodes
// its status packets, the single commands and the programmer firmware update.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "image/file_check.h"
#include "link/events.h"
#include "link/link_state.h"
#include "link/message_log.h"
#include "link/status_decoder.h"
#include "link/ui_port.h"
#include "link/zodad.h"

namespace torvex::link {

// The two buttons a worker enables again when it ends.
struct ThreadUiContext {
  Control connectButton;
  Control programButton;
};

// How the last job thread ended, for front doors that report it as an exit status.
enum class JobOutcome { None, Ok, Refused, LinkError };

// Pauses of the transfers. The real programmer always gets the defaults; tests and the
// in-process simulator may run without them.
struct Pacing {
  std::chrono::milliseconds pieceDelay{10};
  std::chrono::milliseconds pollInterval{10};
  // How long a sender waits for the programmer's answer to a committed firmware block before
  // it gives up (docs/handshake-timeouts.md).
  std::chrono::milliseconds firmwareBlockTimeout{10000};
};

inline constexpr std::size_t kFirmwareMaxBytes = 0x10000;
// What a programmer firmware file must be, for the window and torvex-cli alike: at most the
// 64 KiB firmware area, and not empty (the update would leave the programmer no firmware).
inline constexpr image::FileLimits kFirmwareFileLimits{false, kFirmwareMaxBytes};

// Waits until `count` answers have come since the cell was armed (`armed` is what Arm
// returned) and gives the last one. Gives up (nullopt) when the link goes down or `timeout`
// passes.
std::optional<std::uint8_t> WaitForAnswer(const LinkState& state, std::uint32_t armed, std::uint32_t count,
                                          std::chrono::milliseconds timeout, std::chrono::milliseconds poll);

// Carries out a decoded packet's effects on the link state and the window; events go to `sink`
// when there is one.
void ApplyEffect(const Effect& effect, LinkState& state, Logger& log, const ThreadUiContext& ctx,
                 EventSink* sink = nullptr);
void ApplyEffects(const Effects& effects, LinkState& state, Logger& log, const ThreadUiContext& ctx,
                  EventSink* sink = nullptr);

std::uint32_t TickMs();  // the steady clock in milliseconds, wrapping like a tick count

class Programmer final {
 public:
  Programmer(Zodad& zodad, Logger& log, Pacing pacing = {});
  // Closes the link and joins every receiver; by then the UI port must no longer block one.
  ~Programmer();
  Programmer(const Programmer&) = delete;
  Programmer& operator=(const Programmer&) = delete;

  LinkState& State() { return m_state; }
  Logger& Log() { return m_log; }
  Zodad& Library() { return m_zodad; }

  // Where the receiver sends its step and calibration events (null: nowhere). Set it before
  // connecting. Once this returns, no receiver is inside the sink it replaced, so that one may
  // go (the sink's calls must not wait for the thread that sets it).
  void SetEventSink(EventSink* sink);

  // The selected chip, whose report schemes the receiver applies (model code, e.g. "K2B4").
  void SetChipModel(std::string model);
  std::string ChipModel() const;

  void StartUp();
  // Reads the device count, stores it and logs it; returns the count.
  int RefreshDeviceCount();
  // Connects when the link is down, disconnects when it is up. Never waits for a receiver
  // that may be waiting for the window.
  void ConnectToggle();
  // Device notifications: `name` is the arriving or departing device's path.
  void OnDeviceArrival(std::string_view name);
  void OnDeviceRemoval(std::string_view name);

  // Single commands of the main window.
  void ResetChip();
  void AutoDetect();
  void EeVoltage(int sequence, int millivolts);
  void EepromRead();
  int ReadStatistics();  // nonzero: not delivered (the caller shows the message box)
  int ChipTest();
  void FwMode();
  // Loads the firmware file and starts the update thread; false when nothing was started.
  bool FwUpdate(const std::string& path);
  // Waits for the current job thread (firmware update) to end.
  void JoinJob();
  bool JobRunning() const { return m_jobRunning.load(); }
  JobOutcome LastJobOutcome() const { return m_jobOutcome.load(); }

  // Set when a tester firmware must be loaded at the next connect; the provider then names
  // the file (empty: the chosen tester model has none, which is logged).
  std::atomic<int> testerFirmwarePending{0};
  void SetTesterFirmwareProvider(std::function<std::string()> provider);

 private:
  // One connection's life. Its receiver reads and reports only while the generation is live,
  // so a receiver held up in a window message never reports for, or reads from, a later link.
  struct Generation {
    std::atomic<bool> live{true};
    std::atomic<bool> ended{false};  // its receiver has returned and may be joined
  };
  struct Receiver {
    std::thread thread;
    std::shared_ptr<Generation> generation;
  };

  void Disconnect();
  void EndGeneration();
  // Waits until no receiver is inside a library receive; false when one stays there.
  bool ReceiversOutOfTheLibrary();
  void ReceiverMain(std::shared_ptr<Generation> generation, ThreadUiContext ctx);
  void FirmwareMain(std::vector<std::uint8_t> image, std::size_t length, std::uint16_t crc);
  bool CloseIfOpen(std::string_view logLine);

  Zodad& m_zodad;
  Logger& m_log;
  UiPort& m_port;
  Pacing m_pacing;
  LinkState m_state;
  mutable std::mutex m_chipMutex;
  std::string m_chipModel = "K2B4";
  // The receivers' way to the sink, counting who is inside it.
  class SinkGate final : public EventSink {
   public:
    void Set(EventSink* sink);
    void OnStep(const StepEvent& step) override;
    void OnCalibration(const CalibrationEvent& c) override;

   private:
    std::atomic<EventSink*> m_sink{nullptr};
    std::atomic<int> m_inside{0};
  };
  SinkGate m_sinkGate;
  std::shared_ptr<Generation> m_generation;  // the link that is up; null while down
  // Receivers inside a library receive. A receiver looks at its generation and counts itself in
  // under the mutex, so once a generation has ended and the count was 0, none of its receivers
  // reads again.
  std::mutex m_gateMutex;
  std::condition_variable m_gateFree;
  int m_reading = 0;
  std::vector<Receiver> m_receivers;  // ended ones are joined at the next connect
  std::thread m_job;
  std::atomic<bool> m_jobRunning{false};
  std::atomic<JobOutcome> m_jobOutcome{JobOutcome::None};
  std::function<std::string()> m_testerFirmware;
};

}  // namespace torvex::link
