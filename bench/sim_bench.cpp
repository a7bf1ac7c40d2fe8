// Command-to-answer round trip through a simulator socket: the host side of torvex-sim as
// the CLI and the desktop use it, the same framing as real hardware.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/transport.h"
#include "link/zodad_impl.h"
#include "sim/device.h"
#include "sim/server.h"

namespace {

namespace link = torvex::link;
namespace sim = torvex::sim;

// Starts a simulator server on a socket in a fresh temporary directory and reaches it through the
// socket lister. Each iteration then times one AutoDetect command and its answer, and the median
// of the recorded samples is reported.
void BM_SimRoundTrip(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "torvex-bench-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  std::string error;
  std::shared_ptr<sim::Device> device = sim::MakeDevice({}, error);
  sim::SimServer server(device, {dir, "bench", false});
  if (!device || !server.Start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::unique_ptr<link::Zodad> zodad = link::MakeZodad(link::MakeSocketLister(dir));
  // Needs at least one listed device and a successful open of index 0.
  if (zodad->GetDeviceCount() == 0 || zodad->OpenDevice(0) < 0) {
    state.SkipWithError("simulator not reachable");
    return;
  }

  std::vector<double> micros;
  link::Packet packet{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Auto-detection is answered by exactly one packet.
    if (zodad->ZolIap(link::CommandCode::AutoDetect, 0, 0, 0) != 0 || zodad->OtpRecv(packet) != 0) {
      state.SkipWithError("round trip failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  zodad->CloseDevice(1);
  server.Stop();
  std::filesystem::remove_all(dir);
  if (!micros.empty()) {
    // nth_element puts the middle element in place without a full sort. For an even count it picks
    // the upper of the two middles; for example, 4 samples give index 2.
    std::nth_element(micros.begin(), micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
  }
}
BENCHMARK(BM_SimRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
