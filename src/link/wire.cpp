/*
 * Splits a programmer call into fixed-size frames and joins received frames back into calls. A
 * call is a function, four 32-bit arguments and, for OtpSend only, a data block. Each frame's
 * header gives the function, frame index, frame count and data byte count. The first frame then
 * holds the arguments little-endian and the first stretch of data, and later frames hold only
 * data. EncodeCall writes zeros wherever Feed demands them, and the decoder keeps one partial call
 * between Feed calls, dropping it on any error.
 */
#include "link/wire.h"

#include <algorithm>
#include <utility>

namespace torvex::link {

namespace {

constexpr std::size_t kArgsAt = kFrameHeaderSize;
constexpr std::size_t kFirstDataAt = kFrameHeaderSize + kFrameArgsSize;
constexpr std::size_t kNextDataAt = kFrameHeaderSize;

// Every byte from SetLed's value through OtpSend's counts as known, so the check depends on those
// enumerators forming one contiguous range.
bool KnownFunction(std::uint8_t value) {
  return value >= static_cast<std::uint8_t>(Function::SetLed) && value <= static_cast<std::uint8_t>(Function::OtpSend);
}

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void PutLe32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLe32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

bool ZeroFrom(const Frame& frame, std::size_t at) {
  return std::all_of(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end(),
                     [](std::uint8_t b) { return b == 0; });
}

}  // namespace

Call Call::SetLed(int on, int blink) {
  return {Function::SetLed, {static_cast<std::uint32_t>(on), static_cast<std::uint32_t>(blink), 0, 0}, {}};
}

Call Call::UartConfig(int value) { return {Function::UartConfig, {static_cast<std::uint32_t>(value), 0, 0, 0}, {}}; }

Call Call::ZolIap(std::uint32_t code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
  return {Function::ZolIap, {code, a1, a2, a3}, {}};
}

Call Call::SetZol(std::uint32_t value) { return {Function::SetZol, {value, 0, 0, 0}, {}}; }

// The length goes into the second argument. With a null buffer the data stays empty, and
// EncodeCall then refuses the call unless the length is zero.
Call Call::OtpSend(std::uint32_t offset, const std::uint8_t* bytes, std::size_t length) {
  Call call{Function::OtpSend, {offset, static_cast<std::uint32_t>(length), 0, 0}, {}};
  if (bytes != nullptr) call.data.assign(bytes, bytes + length);
  return call;
}

// Gives how many leading arguments carry meaning; the rest must be zero on both sides of the wire.
// A value outside the enum gets 0.
std::size_t ArgCount(Function function) {
  switch (function) {
    case Function::SetLed: return 2;
    case Function::UartConfig: return 1;
    case Function::ZolIap: return 4;
    case Function::SetZol: return 1;
    case Function::OtpSend: return 2;
  }
  return 0;
}

// This is ceiling division for the data past the first frame. With first-frame capacity F and
// later capacity N, F bytes need one frame, F + 1 and F + N need two, and F + N + 1 needs three.
// Empty data still takes one frame.
std::size_t FramesFor(std::size_t dataLength) {
  if (dataLength <= kFirstFrameData) return 1;
  return 1 + (dataLength - kFirstFrameData + kNextFrameData - 1) / kNextFrameData;
}

std::vector<Frame> EncodeCall(const Call& call) {
  const auto function = static_cast<std::uint8_t>(call.function);
  // Any invalid call yields no frames at all. That covers an unknown function, nonzero unused
  // arguments, data on a non-OtpSend call, and OtpSend data over kMaxCallData or differing from
  // its declared length.
  if (!KnownFunction(function)) return {};
  for (std::size_t i = ArgCount(call.function); i < call.args.size(); ++i) {
    if (call.args[i] != 0) return {};
  }
  const std::size_t length = call.data.size();
  if (call.function == Function::OtpSend) {
    if (length > kMaxCallData || call.args[1] != length) return {};
  } else if (length != 0) {
    return {};
  }

  const std::size_t count = FramesFor(length);
  // The frames start zeroed, so unused argument slots and the space after the data are the zero
  // padding the decoder insists on.
  std::vector<Frame> frames(count, Frame{});
  std::size_t sent = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Frame& frame = frames[i];
    frame[0] = function;
    frame[1] = static_cast<std::uint8_t>(i);
    frame[2] = static_cast<std::uint8_t>(count);
    std::size_t at = kNextDataAt;
    std::size_t room = kNextFrameData;
    if (i == 0) {
      for (std::size_t a = 0; a < call.args.size(); ++a) PutLe32(&frame[kArgsAt + 4 * a], call.args[a]);
      at = kFirstDataAt;
      room = kFirstFrameData;
    }
    // Each frame takes as much as fits, so only the last one can be short. Its byte count goes
    // into header byte 3.
    const std::size_t n = std::min(room, length - sent);
    frame[3] = static_cast<std::uint8_t>(n);
    std::copy_n(call.data.begin() + static_cast<std::ptrdiff_t>(sent), n, frame.begin() + static_cast<std::ptrdiff_t>(at));
    sent += n;
  }
  return frames;
}

std::string_view FrameErrorName(FrameError error) {
  switch (error) {
    case FrameError::None: return "none";
    case FrameError::UnknownFunction: return "unknown function";
    case FrameError::BadFrameCount: return "bad frame count";
    case FrameError::OutOfOrder: return "frame out of order";
    case FrameError::Mismatch: return "continuation of another call";
    case FrameError::BadLength: return "bad length";
    case FrameError::NonzeroPadding: return "nonzero padding";
  }
  return "?";
}

void FrameDecoder::Reset() {
  m_call = Call{};
  m_expected = 0;
  m_count = 0;
}

// A rejection also drops any partial call, so the next frame accepted must be a new first frame.
FrameResult FrameDecoder::Reject(FrameError error) {
  Reset();
  return {FrameStatus::Rejected, error, {}};
}

FrameResult FrameDecoder::Feed(const Frame& frame) {
  const std::uint8_t function = frame[0];
  const std::size_t index = frame[1];
  const std::size_t count = frame[2];
  const std::size_t n = frame[3];
  if (!KnownFunction(function)) return Reject(FrameError::UnknownFunction);
  if (count == 0 || count > kMaxFrames) return Reject(FrameError::BadFrameCount);
  if (index >= count) return Reject(FrameError::OutOfOrder);

  if (index == 0) {
    // A host that starts over mid-call lost frames; neither call can be trusted.
    if (!Idle()) return Reject(FrameError::OutOfOrder);
    Call call;
    call.function = static_cast<Function>(function);
    for (std::size_t a = 0; a < call.args.size(); ++a) call.args[a] = GetLe32(&frame[kArgsAt + 4 * a]);
    for (std::size_t a = ArgCount(call.function); a < call.args.size(); ++a) {
      if (call.args[a] != 0) return Reject(FrameError::NonzeroPadding);
    }
    std::size_t length = 0;
    if (call.function == Function::OtpSend) {
      if (call.args[1] > kMaxCallData) return Reject(FrameError::BadLength);
      length = call.args[1];
    }
    // Only OtpSend can declare data, so any other call has length 0 and must arrive as a single
    // frame. Continuation frames therefore always belong to OtpSend.
    if (count != FramesFor(length)) return Reject(FrameError::BadFrameCount);
    // The first frame must be full unless the whole data is shorter than its capacity.
    if (n != std::min(kFirstFrameData, length)) return Reject(FrameError::BadLength);
    if (!ZeroFrom(frame, kFirstDataAt + n)) return Reject(FrameError::NonzeroPadding);
    call.data.assign(frame.begin() + kFirstDataAt, frame.begin() + static_cast<std::ptrdiff_t>(kFirstDataAt + n));
    if (count == 1) {
      Reset();
      return {FrameStatus::Complete, FrameError::None, std::move(call)};
    }
    m_call = std::move(call);
    m_expected = 1;
    m_count = count;
    return {};
  }

  // A continuation needs a call in progress and must carry exactly the next index, so a skipped or
  // repeated frame ends the call.
  if (Idle() || index != m_expected) return Reject(FrameError::OutOfOrder);
  if (static_cast<Function>(function) != m_call.function || count != m_count) return Reject(FrameError::Mismatch);
  // The second argument is the declared OtpSend length here, since only OtpSend calls span frames.
  const std::size_t remaining = m_call.args[1] - m_call.data.size();
  if (n != std::min(kNextFrameData, remaining)) return Reject(FrameError::BadLength);
  if (!ZeroFrom(frame, kNextDataAt + n)) return Reject(FrameError::NonzeroPadding);
  m_call.data.insert(m_call.data.end(), frame.begin() + kNextDataAt,
                     frame.begin() + static_cast<std::ptrdiff_t>(kNextDataAt + n));
  // While frames remain, the default FrameResult is returned and the partial call is kept.
  if (++m_expected < m_count) return {};
  // The call is moved out before Reset, which would otherwise clear it.
  FrameResult done{FrameStatus::Complete, FrameError::None, std::move(m_call)};
  Reset();
  return done;
}

}  // namespace torvex::link
