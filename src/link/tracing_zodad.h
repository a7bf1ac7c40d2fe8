// Records every library call and every received packet, one line each in the order they
// happened, for debugging a link: JSON objects for tools, or readable lines for a person.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "link/zodad.h"

namespace torvex::link {

class TracingZodad final : public Zodad {
 public:
  enum class Format { Json, Readable };
  // `out` stays owned by the caller and must outlive this object.
  TracingZodad(Zodad& inner, std::FILE* out, Format format = Format::Json)
      : m_inner(inner), m_out(out), m_readable(format == Format::Readable) {}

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
  int LastError() const override { return m_inner.LastError(); }

 private:
  void Write(const std::string& line);
  template <typename R>
  R Call(const char* name, std::initializer_list<long long> args, R result);

  Zodad& m_inner;
  std::FILE* m_out;
  const bool m_readable;
  std::mutex m_mutex;
};

}  // namespace torvex::link
