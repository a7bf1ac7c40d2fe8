// What the window tests share: dialogs answered by the test, a simulated programmer that can
// be pulled out and plugged in again, and a window built on them from a settings text.
#pragma once

#include <QApplication>
#include <QtWidgets>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/log_widget.h"
#include "app/pump.h"
#include "app/main_window.h"
#include "link/zodad_impl.h"
#include "records/store.h"
#include "sim/device.h"
#include "sim/inprocess.h"
#include "test_support.h"

namespace torvex::app::test {

class FakeDialogs final : public Dialogs {
 public:
  bool Message(QWidget*, const QString& text, const QString& caption, BoxIcon, BoxButtons) override {
    messages.push_back(text);
    captions.push_back(caption);
    return answer;
  }
  QString OpenFile(QWidget*, const QString&, const QString&) override { return nextFile; }
  void About(QWidget*) override { ++abouts; }

  std::vector<QString> messages;
  std::vector<QString> captions;
  QString nextFile;
  bool answer = true;  // OK / Yes
  int abouts = 0;
};

// A simulated programmer with a plug the test can pull.
class PluggableDevice final : public sim::Device {
 public:
  explicit PluggableDevice(std::unique_ptr<sim::Device> inner) : m_inner(std::move(inner)) {}
  void SetSink(PacketSink sink) override { m_inner->SetSink(std::move(sink)); }
  void OnConnect() override { m_inner->OnConnect(); }
  int SetLed(int on, int blink) override { return m_inner->SetLed(on, blink); }
  int UartConfig(int value) override { return m_inner->UartConfig(value); }
  int ZolIap(link::CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) override {
    Record({static_cast<std::uint32_t>(code), a1, a2, a3, {}});
    return m_inner->ZolIap(code, a1, a2, a3);
  }
  int SetZol(std::uint32_t value) override {
    Record({kSetZol, value, 0, 0, {}});
    return m_inner->SetZol(value);
  }
  int OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) override {
    Record({kOtpSend, offset, length, 0, bytes == nullptr ? std::vector<std::uint8_t>{}
                                                           : std::vector<std::uint8_t>(bytes, bytes + length)});
    return m_inner->OtpSend(offset, length, bytes);
  }
  void PressKey() override { m_inner->PressKey(); }
  bool Unplugged() const override { return pulled.load() || m_inner->Unplugged(); }

  std::atomic<bool> pulled{false};

  // What the programmer was told, in order: a command (its code and arguments), a mode request
  // (kSetZol and the value) or a staging write (kOtpSend, offset, length and the bytes).
  struct Call {
    std::uint32_t code, a1, a2, a3;
    std::vector<std::uint8_t> bytes;
  };
  static constexpr std::uint32_t kSetZol = 0xFFFFFFFF;
  static constexpr std::uint32_t kOtpSend = 0xFFFFFFFE;
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(m_callsMutex);
    return m_calls;
  }

 private:
  void Record(const Call& call) {
    std::lock_guard<std::mutex> lock(m_callsMutex);
    m_calls.push_back(call);
  }

  std::unique_ptr<sim::Device> m_inner;
  mutable std::mutex m_callsMutex;
  std::vector<Call> m_calls;
};

inline const std::string kSimPath = "\\\\?\\HID#VID_03EC&PID_0206#SIM&INPROC";

// Waits until `n` presses have ended on screen (verdicts shown, chips left alone, ...).
inline bool WaitChipsEnded(const MainWindow& w, int n, int ms = 15000) {
  return Pump([&] { return w.ChipsEnded() >= n; }, ms);
}

inline void Settle(int ms = 50) {
  Pump([] { return false; }, ms);
}

// One window on a scratch directory, optionally with a settings file and a programmer.
struct Rig {
  explicit Rig(const std::string& settings = {}, bool withSettingsFile = true, bool plugged = true,
               sim::DeviceOptions deviceOptions = {}) {
    // The window keeps production records; each rig its own default store.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.Path("data")));
    settingsPath = std::filesystem::path(dir.Path("TORVEX.ini"));
    if (withSettingsFile) dir.Write("TORVEX.ini", settings);
    std::string error;
    auto inner = sim::MakeDevice(deviceOptions, error);
    device = std::make_shared<PluggableDevice>(std::move(inner));
    device->pulled = !plugged;
    MainWindow::Options o;
    o.settingsPath = settingsPath;
    o.firmwareDefault = std::filesystem::path(dir.Path("diduz.hex"));
    o.library = link::MakeZodad(sim::MakeInProcessLister(device));
    o.dialogs = &dialogs;
    o.pacing = {std::chrono::milliseconds(0), std::chrono::milliseconds(1), std::chrono::milliseconds(2000)};
    o.transferPacing = jobs::TransferPacing::Unpaced();
    o.watchDevices = false;
    o.logFile = dir.Path("tq.log");
    window = std::make_unique<MainWindow>(std::move(o));
  }
  ~Rig() { window.reset(); }

  std::string Ini(const std::string& key) const {
    return jobs::SettingsFile(settingsPath).ReadString("TORVEX", key);
  }
  std::string LogText() const;

  torvex::test::TempDir dir;
  std::filesystem::path settingsPath;
  FakeDialogs dialogs;
  std::shared_ptr<PluggableDevice> device;
  std::unique_ptr<MainWindow> window;
};

inline std::string Rig::LogText() const { return window->LogView()->toPlainText().toStdString(); }

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// The records in the store at `where` (the rig's default store when empty), oldest first.
inline std::vector<records::Attempt> StoredRecords(const std::string& where = {}) {
  std::string error;
  const auto store = records::OpenStoreToRead(where.empty() ? records::DefaultStorePath() : where, error);
  if (!store) return {};
  return store->List({}, error).value_or(std::vector<records::Attempt>{});
}

// Waits for the one record the window writes to be complete; empty when it is not.
inline std::optional<records::Attempt> FinishedRecord(const std::string& where = {}, int ms = 5000) {
  std::vector<records::Attempt> list;
  Pump([&] {
    list = StoredRecords(where);
    return list.size() == 1 && list[0].verdict != records::kInFlight;
  }, ms);
  if (list.size() != 1 || list[0].verdict == records::kInFlight) return std::nullopt;
  return list[0];
}

}  // namespace torvex::app::test
