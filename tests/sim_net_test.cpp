// Message bounds over a byte stream, as simulator connections on Windows have them: a Unix
// stream socket pair stands in for the TCP connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <numeric>
#include <vector>

#include "link/sim_net.h"

namespace torvex {
namespace {

using link::simnet::Channel;
using link::simnet::Framing;
using Io = Channel::Io;

struct Pair {
  Pair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    near = std::make_unique<Channel>(fds[0], Framing::Stream);
    raw = fds[1];
  }
  ~Pair() { ::close(raw); }
  std::unique_ptr<Channel> near;
  int raw;
};

std::vector<std::uint8_t> Counting(std::size_t size, std::uint8_t from) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), from);
  return bytes;
}

// However the peer's bytes are cut, they come out as the greeting and then whole 64-byte messages.
TEST(StreamChannelTest, ReassemblesMessagesFromAnyCuts) {
  struct Case {
    const char* name;
    std::vector<std::size_t> cuts;  // sizes of the peer's writes
  };
  const std::vector<Case> cases = {
      {"greeting and two messages at once", {129}},
      {"byte by byte", std::vector<std::size_t>(129, 1)},
      {"cuts across message bounds", {1, 30, 50, 48}},
      {"greeting with the start of the first message", {10, 119}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    const std::vector<std::uint8_t> sent = Counting(129, 0x10);
    std::size_t at = 0;
    std::vector<std::uint8_t> got;
    std::uint8_t greeting = 0;
    bool greeted = false;
    std::vector<std::uint8_t> message(64);
    for (const std::size_t cut : c.cuts) {
      ASSERT_EQ(::send(pair.raw, sent.data() + at, cut, 0), static_cast<ssize_t>(cut));
      at += cut;
      // Read as far as the bytes so far allow, never further.
      for (;;) {
        const Io io = greeted ? pair.near->Receive(message.data(), message.size()) : pair.near->Receive(&greeting, 1);
        if (io == Io::Again) break;
        ASSERT_EQ(io, Io::Ok);
        if (!greeted) {
          greeted = true;
          got.push_back(greeting);
        } else {
          got.insert(got.end(), message.begin(), message.end());
        }
      }
    }
    EXPECT_EQ(got, sent);
  }
}

TEST(StreamChannelTest, AHalfMessageThenTheEndIsClosed) {
  Pair pair;
  const std::vector<std::uint8_t> half = Counting(20, 0);
  ASSERT_EQ(::send(pair.raw, half.data(), half.size(), 0), 20);
  std::vector<std::uint8_t> message(64);
  EXPECT_EQ(pair.near->Receive(message.data(), message.size()), Io::Again);
  ::shutdown(pair.raw, SHUT_WR);
  EXPECT_EQ(pair.near->Receive(message.data(), message.size()), Io::Closed);
}

// A peer that doesn't read: what the socket can't take waits, whole, and goes out in order once
// the peer reads again; nothing is lost, nothing doubled.
TEST(StreamChannelTest, WhatTheSocketCannotTakeWaitsAndGoesOutInOrder) {
  Pair pair;
  const int small = 4096;
  ::setsockopt(pair.raw, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::setsockopt(pair.near->handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<std::uint8_t> expected;
  std::uint8_t next = 0;
  for (;;) {
    const std::vector<std::uint8_t> message = Counting(64, next);
    const Io io = pair.near->Send(message.data(), message.size());
    if (io == Io::Again) break;
    ASSERT_EQ(io, Io::Ok);
    expected.insert(expected.end(), message.begin(), message.end());
    next = static_cast<std::uint8_t>(next + 7);
  }
  ASSERT_FALSE(expected.empty());

  std::vector<std::uint8_t> received;
  std::uint8_t buffer[1000];
  // Done once the socket is empty with nothing left to flush, twice running.
  for (int idle = 0; idle < 2;) {
    const ssize_t n = ::recv(pair.raw, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      received.insert(received.end(), buffer, buffer + n);
      idle = 0;
      continue;
    }
    idle = pair.near->Flush() == Io::Ok ? idle + 1 : 0;
  }
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace torvex
