// The programmer library over a transport: the app, the CLI and the tests talk to real
// programmers and simulators through this one class; only the device lister differs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/transport.h"
#include "link/zodad.h"

namespace torvex::link {

class TransportZodad final : public Zodad {
 public:
  explicit TransportZodad(std::unique_ptr<DeviceLister> lister = MakeDefaultLister());
  // Closes the open device. Threads blocked in OtpRecv return, but must be joined before this.
  ~TransportZodad() override;
  TransportZodad(const TransportZodad&) = delete;
  TransportZodad& operator=(const TransportZodad&) = delete;

  int SetDeviceID(std::string_view filter) override;
  int GetDllVersion() override;
  unsigned GetDeviceCount() override;
  int IsConnected() override;
  int OpenDevice(int index) override;
  int CloseDevice(int handle) override;
  std::string GetDevicePathNameNew() override;
  int SetLed(int on, int blink) override;
  int UartConfig(int value) override;
  int ZolIap(CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) override;
  int SetZol(std::uint32_t value) override;
  int OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) override;
  int OtpRecv(Packet& packet) override;
  int LastError() const override { return m_lastError; }

  static constexpr int kDllVersion = 0x0100;

 private:
  struct Session;
  std::shared_ptr<Session> Current() const;
  int Send(const Call& call);

  std::unique_ptr<DeviceLister> m_lister;
  std::mutex m_openMutex;  // listing and opening, which may wait on a device
  std::vector<DeviceEntry> m_entries;
  mutable std::mutex m_mutex;  // the session pointer
  std::shared_ptr<Session> m_session;
  int m_nextHandle = 1;
  std::atomic<int> m_lastError{0};
};

std::unique_ptr<Zodad> MakeZodad(std::unique_ptr<DeviceLister> lister = MakeDefaultLister());

}  // namespace torvex::link
