// How the library calls travel to the programmer: each call becomes one or more 64-byte
// host-to-device reports (docs/wire-protocol.md). The encoder and the decoder are pure, so the
// real programmer, the socket simulator and the in-process simulator all share one framing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace torvex::link {

inline constexpr std::size_t kFrameSize = 64;
using Frame = std::array<std::uint8_t, kFrameSize>;

inline constexpr std::size_t kMaxCallData = 256;  // OtpSend bytes per call
inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::size_t kFrameArgsSize = 16;
inline constexpr std::size_t kFirstFrameData = kFrameSize - kFrameHeaderSize - kFrameArgsSize;  // 44
inline constexpr std::size_t kNextFrameData = kFrameSize - kFrameHeaderSize;                    // 60
inline constexpr std::size_t kMaxFrames = 5;  // 44 + 4 * 60 >= 256

// Byte 0 of every host-to-device frame.
enum class Function : std::uint8_t { SetLed = 1, UartConfig = 2, ZolIap = 3, SetZol = 4, OtpSend = 5 };

// One library call as it crosses the wire. Arguments the function doesn't use are 0.
struct Call {
  Function function = Function::SetLed;
  std::array<std::uint32_t, 4> args{};
  std::vector<std::uint8_t> data;  // OtpSend only; args[1] is its length

  static Call SetLed(int on, int blink);
  static Call UartConfig(int value);
  static Call ZolIap(std::uint32_t code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3);
  static Call SetZol(std::uint32_t value);
  static Call OtpSend(std::uint32_t offset, const std::uint8_t* bytes, std::size_t length);

  bool operator==(const Call&) const = default;
};

// How many of args[] a function carries.
std::size_t ArgCount(Function function);
// Frames a call with `dataLength` bytes takes.
std::size_t FramesFor(std::size_t dataLength);

// Empty when the call can't be framed: unknown function, more than 256 bytes, data on a call
// other than OtpSend, an OtpSend whose length argument differs from its data, or a nonzero
// argument the function doesn't use.
std::vector<Frame> EncodeCall(const Call& call);

enum class FrameError : std::uint8_t {
  None,
  UnknownFunction,
  BadFrameCount,   // 0, more than 5, or not what the function and length need
  OutOfOrder,      // a continuation without its start, a skipped index, or a new start mid-call
  Mismatch,        // a continuation of another function or frame count
  BadLength,       // the length argument or a frame's data byte count
  NonzeroPadding,  // bytes past the data, or arguments the function doesn't use
};
std::string_view FrameErrorName(FrameError error);

enum class FrameStatus : std::uint8_t { NeedMore, Complete, Rejected };

struct FrameResult {
  FrameStatus status = FrameStatus::NeedMore;
  FrameError error = FrameError::None;  // when Rejected
  Call call;                            // when Complete
};

// Frames in, calls out. A rejected frame also drops the call it would have belonged to, so the
// next frame must start a call afresh.
class FrameDecoder final {
 public:
  FrameResult Feed(const Frame& frame);
  void Reset();
  bool Idle() const { return m_expected == 0; }

 private:
  FrameResult Reject(FrameError error);

  Call m_call;
  std::size_t m_expected = 0;  // index of the next continuation; 0 when idle
  std::size_t m_count = 0;
};

}  // namespace torvex::link
