// A scenario that pulls the plug after its answer, through a real simulator socket: the host
// gets the answer first, then loses the programmer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/zodad_impl.h"
#include "sim/device.h"
#include "sim/server.h"
#include "test_support.h"

namespace torvex::sim {
namespace {

using namespace std::chrono_literals;

std::string Repeated(const std::string& packet, int times) {
  std::string list;
  for (int i = 0; i < times; ++i) list += (i ? ", \"" : "\"") + packet + "\"";
  return list;
}

std::vector<int> Statuses(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> out;
  for (const auto& [status, times] : runs) out.insert(out.end(), static_cast<std::size_t>(times), status);
  return out;
}

TEST(SimServerDisconnect, AnswerReachesTheHostBeforeItIsDropped) {
  const struct {
    const char* name;
    std::string rule;             // on the hardware-version query, which the device answers 0xFF, 0x1B
    std::vector<int> statuses;    // what the host reads before the link ends
    bool readAfterTheDrop;        // the host reads only once the simulator has hung up
  } cases[] = {
      {"replaced answer", R"("packets": ["13 00 2C", "13 00 2E"], "replace": true)", {0x2C, 0x2E}, true},
      {"packets after the device's own", R"("packets": ["13 00 93"])", {0xFF, 0x1B, 0x93}, true},
      // More than the socket holds at once: the server waits for room while the host reads.
      {"long answer", R"("packets": [)" + Repeated("13 00 2F", 3000) + R"(], "replace": true)",
       Statuses({{0x2F, 3000}}), false},
      {"dropped answer", R"("drop": true)", {}, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string run = dir.Path("run");
    std::filesystem::create_directory(run);
    DeviceOptions options;
    options.scenarioFile =
        dir.Write("scenario.json", R"({"rules": [{"on": "IAP:0x10", )" + c.rule + R"(, "disconnect": true}]})");
    std::string error;
    std::shared_ptr<Device> device = MakeDevice(options, error);
    ASSERT_TRUE(device) << error;
    SimServer server(device, {run, "TEST"});
    ASSERT_TRUE(server.Start(error)) << error;

    link::TransportZodad host(link::MakeSocketLister(run));
    ASSERT_EQ(host.GetDeviceCount(), 1u) << c.name;
    ASSERT_GE(host.OpenDevice(0), 0) << c.name;
    ASSERT_EQ(host.ZolIap(link::CommandCode::HwVersion, 0, 0, 0), 0) << c.name;

    if (c.readAfterTheDrop) {
      // A second host looking now finds no programmer: the simulator has let go of this one.
      link::TransportZodad prober(link::MakeSocketLister(run));
      const auto deadline = std::chrono::steady_clock::now() + test::HangBound(30s);
      while (prober.GetDeviceCount() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      ASSERT_EQ(prober.GetDeviceCount(), 0u) << c.name;
      EXPECT_EQ(host.IsConnected(), c.statuses.empty() ? 0 : 1) << c.name << ": unread answers keep it connected";
    }
    std::vector<int> read;
    link::Packet packet{};
    while (host.OtpRecv(packet) == 0) read.push_back(packet[2]);
    EXPECT_EQ(read, c.statuses) << c.name;
    EXPECT_EQ(host.IsConnected(), 0) << c.name;
    EXPECT_NE(host.SetLed(1, 0), 0) << c.name;
  }
}

}  // namespace
}  // namespace torvex::sim
