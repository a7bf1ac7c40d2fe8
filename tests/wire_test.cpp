// Framing of library calls into 64-byte reports and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "link/wire.h"

namespace torvex::link {
namespace {

// Fills n bytes with seed + 7 * i truncated to 8 bits, so neighbouring bytes differ and a shifted
// or dropped byte shows up; seed 1 gives 1, 8, 15, ... 253, then i = 37 wraps to 260 - 256 = 4.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// Builds an OtpSend call of n pattern bytes at the given offset.
Call Send(std::uint32_t offset, std::size_t n) {
  const std::vector<std::uint8_t> data = Bytes(n);
  return Call::OtpSend(offset, data.data(), data.size());
}

// Feeds every frame; the last must complete the call, the others ask for more.
Call DecodeAll(const std::vector<Frame>& frames) {
  FrameDecoder decoder;
  // i + 1 < size feeds every frame except the last, and each of those must leave the decoder
  // asking for more.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const FrameResult r = decoder.Feed(frames[i]);
    EXPECT_EQ(r.status, FrameStatus::NeedMore) << "frame " << i << ": " << FrameErrorName(r.error);
  }
  const FrameResult last = decoder.Feed(frames.back());
  EXPECT_EQ(last.status, FrameStatus::Complete) << FrameErrorName(last.error);
  // The decoder must be idle after completing a call, so no partial state reaches the next call.
  EXPECT_TRUE(decoder.Idle());
  return last.call;
}

TEST(WireTest, CallsRoundTrip) {
  struct Case {
    std::string name;
    Call call;
    std::size_t frames;
  };
  // Frame counts follow from 44 data bytes in the first frame and 60 in each later one: 45 needs
  // 2, 104 = 44 + 60 fits 2, 105 needs 3, and both 255 and 256 exceed 44 + 3 * 60 = 224 but fit in
  // 284, so 5.
  const std::vector<Case> cases = {
      {"led", Call::SetLed(1, 0), 1},
      {"negative int arguments", Call::SetLed(-1, -2), 1},
      {"uart", Call::UartConfig(9), 1},
      {"command with all arguments", Call::ZolIap(0x0E, 0x800, 0x800, 0xBEEF), 1},
      {"arguments using all 32 bits", Call::ZolIap(0xFFFFFFFF, 0x80000000, 0x12345678, 0xFFFFFFFF), 1},
      {"mode", Call::SetZol(0x1E + 3), 1},
      {"empty send", Send(0, 0), 1},
      {"one byte", Send(5, 1), 1},
      {"fills the first frame", Send(0, 44), 1},
      {"spills into a second", Send(0, 45), 2},
      {"fills two", Send(0x100, 104), 2},
      {"spills into a third", Send(0, 105), 3},
      {"one short of full", Send(0x7F00, 255), 5},
      {"full piece", Send(0xFFFFFF00, 256), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Frame> frames = EncodeCall(c.call);
    ASSERT_EQ(frames.size(), c.frames);
    EXPECT_EQ(DecodeAll(frames), c.call);
  }
}

TEST(WireTest, EverySendLengthRoundTrips) {
  // Every length from 0 to kMaxCallData must use exactly FramesFor(n) frames, stay within
  // kMaxFrames and round-trip; the offset n * 3 varies the argument bytes as well.
  for (std::size_t n = 0; n <= kMaxCallData; ++n) {
    SCOPED_TRACE(n);
    const Call call = Send(static_cast<std::uint32_t>(n * 3), n);
    const std::vector<Frame> frames = EncodeCall(call);
    ASSERT_EQ(frames.size(), FramesFor(n));
    ASSERT_LE(frames.size(), kMaxFrames);
    EXPECT_EQ(DecodeAll(frames), call);
  }
}

// The layout docs/wire-protocol.md describes, byte for byte.
TEST(WireTest, FrameLayout) {
  const std::vector<Frame> command = EncodeCall(Call::ZolIap(0x0E, 0x800, 0x1000, 0x1234ABCD));
  ASSERT_EQ(command.size(), 1u);
  // Byte 0 is the function code, byte 1 the frame index, byte 2 the frame count and byte 3 the
  // data length, followed from byte 4 by 32-bit little-endian arguments; 0x1234ABCD therefore
  // appears as CD AB 34 12.
  const std::vector<std::uint8_t> head = {0x03, 0x00, 0x01, 0x00, 0x0E, 0, 0, 0, 0x00, 0x08, 0, 0,
                                          0x00, 0x10, 0,    0,    0xCD, 0xAB, 0x34, 0x12};
  EXPECT_EQ(std::vector<std::uint8_t>(command[0].begin(), command[0].begin() + 20), head);
  EXPECT_TRUE(std::all_of(command[0].begin() + 20, command[0].end(), [](std::uint8_t b) { return b == 0; }));

  const std::vector<std::uint8_t> data = Bytes(50);
  const std::vector<Frame> send = EncodeCall(Call::OtpSend(0x0102, data.data(), data.size()));
  ASSERT_EQ(send.size(), 2u);
  // OtpSend's first two arguments are the offset 0x0102 and the data length 50, both
  // little-endian, and its data starts at byte 20 and fills the 44 bytes that remain of the frame.
  EXPECT_EQ(std::vector<std::uint8_t>(send[0].begin(), send[0].begin() + 12),
            (std::vector<std::uint8_t>{0x05, 0, 2, 44, 0x02, 0x01, 0, 0, 50, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(send[0].begin() + 20, send[0].end()),
            std::vector<std::uint8_t>(data.begin(), data.begin() + 44));
  // A continuation frame has only a 4-byte header (function, index 1, count 2, and 50 - 44 = 6
  // bytes) followed directly by the data and then zero padding.
  EXPECT_EQ(std::vector<std::uint8_t>(send[1].begin(), send[1].begin() + 4), (std::vector<std::uint8_t>{0x05, 1, 2, 6}));
  EXPECT_EQ(std::vector<std::uint8_t>(send[1].begin() + 4, send[1].begin() + 10),
            std::vector<std::uint8_t>(data.begin() + 44, data.end()));
  EXPECT_TRUE(std::all_of(send[1].begin() + 10, send[1].end(), [](std::uint8_t b) { return b == 0; }));
}

// Each call breaks one rule: more than 256 bytes, a length argument that differs from the data
// size, data on a non-send call, a nonzero unused argument, function code 9, or a null source with
// a nonzero length; none may produce any frames.
TEST(WireTest, EncoderRefusesCallsItCannotFrame) {
  Call tooLong = Send(0, 256);
  tooLong.data.push_back(0);
  // Keeping the length argument equal to the 257 bytes leaves the size limit as the only rule
  // broken.
  tooLong.args[1] = 257;
  Call lengthDisagrees = Send(0, 10);
  lengthDisagrees.args[1] = 11;
  Call dataOnCommand = Call::SetZol(1);
  dataOnCommand.data = {1, 2};
  Call unusedArgument = Call::UartConfig(9);
  unusedArgument.args[1] = 1;
  Call unknown = Call::SetZol(1);
  unknown.function = static_cast<Function>(9);
  Call missingBytes = Call::OtpSend(0, nullptr, 10);

  for (const Call& call : {tooLong, lengthDisagrees, dataOnCommand, unusedArgument, unknown, missingBytes}) {
    EXPECT_TRUE(EncodeCall(call).empty()) << static_cast<int>(call.function) << " args1=" << call.args[1];
  }
}

// Each case takes a good frame sequence, spoils it, and says which frame must be refused why.
TEST(WireTest, DecoderRejectsMalformedFrames) {
  const std::vector<Frame> two = EncodeCall(Send(0, 50));      // 2 frames
  const std::vector<Frame> three = EncodeCall(Send(0, 110));   // 3 frames
  const Frame led = EncodeCall(Call::SetLed(1, 0))[0];
  using Frames = std::vector<Frame>;
  // Copies a frame and overwrites one byte, so each case spoils exactly one field of an otherwise
  // good frame.
  const auto with = [](Frame f, std::size_t at, std::uint8_t value) {
    f[at] = value;
    return f;
  };
  struct Case {
    std::string name;
    Frames frames;
    FrameError error;  // of the last frame; the earlier ones are accepted
  };
  // In "send longer than 256", bytes 8 and 9 set the length to 0x0101 = 257 and the count is
  // raised to 5 to match it, so only the length is refused; "byte past the data" hits the first
  // byte after the 6 data bytes of the last frame.
  const std::vector<Case> cases = {
      {"function 0", {with(led, 0, 0)}, FrameError::UnknownFunction},
      {"function past OtpSend", {with(led, 0, 6)}, FrameError::UnknownFunction},
      {"frame count 0", {with(led, 2, 0)}, FrameError::BadFrameCount},
      {"frame count 6", {with(led, 2, 6)}, FrameError::BadFrameCount},
      {"command in two frames", {with(led, 2, 2)}, FrameError::BadFrameCount},
      {"send with fewer frames than its length needs", {with(two[0], 2, 1)}, FrameError::BadFrameCount},
      {"send with more frames than its length needs", {with(two[0], 2, 3)}, FrameError::BadFrameCount},
      {"index past count", {with(led, 1, 1)}, FrameError::OutOfOrder},
      {"continuation without a start", {two[1]}, FrameError::OutOfOrder},
      {"skipped continuation", {three[0], three[2]}, FrameError::OutOfOrder},
      {"repeated continuation", {three[0], three[1], three[1]}, FrameError::OutOfOrder},
      {"new call before the last ended", {three[0], led}, FrameError::OutOfOrder},
      {"continuation of another function", {two[0], with(two[1], 0, 3)}, FrameError::Mismatch},
      {"continuation with another count", {three[0], with(three[1], 2, 4)}, FrameError::Mismatch},
      {"send longer than 256", {with(with(with(two[0], 8, 0x01), 9, 0x01), 2, 5)}, FrameError::BadLength},
      {"first frame carries too few bytes", {with(two[0], 3, 43)}, FrameError::BadLength},
      {"command carries data", {with(led, 3, 1)}, FrameError::BadLength},
      {"last frame carries too many bytes", {two[0], with(two[1], 3, 7)}, FrameError::BadLength},
      {"byte past the data", {two[0], with(two[1], 4 + 6, 0xAA)}, FrameError::NonzeroPadding},
      {"byte past the arguments", {with(led, 30, 1)}, FrameError::NonzeroPadding},
      {"argument the function doesn't use", {with(led, 12, 1)}, FrameError::NonzeroPadding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDecoder decoder;
    // Earlier frames must all be accepted as NeedMore, so the rejection is pinned to the last
    // frame.
    for (std::size_t i = 0; i + 1 < c.frames.size(); ++i) {
      ASSERT_EQ(decoder.Feed(c.frames[i]).status, FrameStatus::NeedMore);
    }
    const FrameResult r = decoder.Feed(c.frames.back());
    EXPECT_EQ(r.status, FrameStatus::Rejected);
    EXPECT_EQ(r.error, c.error) << FrameErrorName(r.error);
    // Nothing of the spoilt call lingers: a good call decodes next.
    EXPECT_TRUE(decoder.Idle());
    // A 70-byte send (44 + 26, two frames) must decode straight after the rejection, which shows
    // the decoder reset itself.
    const Call good = Send(7, 70);
    const std::vector<Frame> frames = EncodeCall(good);
    EXPECT_EQ(decoder.Feed(frames[0]).status, FrameStatus::NeedMore);
    const FrameResult next = decoder.Feed(frames[1]);
    EXPECT_EQ(next.status, FrameStatus::Complete);
    EXPECT_EQ(next.call, good);
  }
}

TEST(WireTest, ResetDropsAPartialCall) {
  FrameDecoder decoder;
  // 200 bytes exceed 44 + 60 + 60 = 164, so the call spans four frames and is still partial after
  // two.
  const std::vector<Frame> frames = EncodeCall(Send(0, 200));
  ASSERT_EQ(decoder.Feed(frames[0]).status, FrameStatus::NeedMore);
  ASSERT_EQ(decoder.Feed(frames[1]).status, FrameStatus::NeedMore);
  decoder.Reset();
  // After the reset, the third frame is a continuation without a start.
  EXPECT_EQ(decoder.Feed(frames[2]).error, FrameError::OutOfOrder);
  // DecodeAll uses its own decoder, so this only confirms that the frames themselves are still
  // intact.
  EXPECT_EQ(DecodeAll(frames), Send(0, 200));
}

}  // namespace
}  // namespace torvex::link
