// Whole programming jobs through the in-process simulator: preparation, transfer, the
// programmer's run and its verdict, for a 0x2082-byte K2B4 job.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "chips/catalog.h"
#include "jobs/program_job.h"
#include "station/station.h"
#include "link/zodad_impl.h"
#include "sim/device.h"
#include "sim/inprocess.h"

namespace {

namespace link = torvex::link;
namespace jobs = torvex::jobs;
using namespace std::chrono_literals;

class NullPort final : public link::UiPort {
 public:
  void AppendLog(std::string_view) override {}
  void ReplaceLog(std::string_view) override {}
  void SetProgress(int) override {}
  void EnableControl(link::Control, bool) override {}
  void SetCaption(link::Control, std::string_view) override {}
  std::intptr_t SendMessage(int, std::intptr_t, std::intptr_t) override { return 0; }
  void Beep(link::BeepKind) override {}
};

// Runs jobs until the benchmark is done; each iteration is one chip programmed and passed.
// Returns the wall time of all iterations in seconds.
double RunJobs(benchmark::State& state, const jobs::TransferPacing& pacing) {
  std::string error;
  std::shared_ptr<torvex::sim::Device> device = torvex::sim::MakeDevice({}, error);
  std::unique_ptr<link::Zodad> zodad = link::MakeZodad(torvex::sim::MakeInProcessLister(device));
  NullPort port;
  link::Logger log(port, "/dev/null");
  link::Programmer programmer(*zodad, log, {0ms, 1ms, 10000ms});
  programmer.ConnectToggle();
  jobs::JobRunner runner(programmer, pacing, {});
  torvex::chips::ChipFlags flags;
  flags.Select(*torvex::chips::FindByModel("K2B4"));
  jobs::JobInputs in;
  in.firmwarePath = std::string(TORVEX_SAMPLES) + "/family-g.hex";
  link::LinkState& s = programmer.State();

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int before = s.passVerdicts + s.failVerdicts;
    if (!runner.ProgramJob(flags, in).ok) {
      state.SkipWithError("job refused");
      break;
    }
    runner.Join();
    while (s.passVerdicts + s.failVerdicts == before) std::this_thread::sleep_for(10us);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (s.failVerdicts != 0) state.SkipWithError("a chip failed");
  state.SetItemsProcessed(state.iterations());
  return seconds;
}

void BM_JobUnpaced(benchmark::State& state) { RunJobs(state, jobs::TransferPacing::Unpaced()); }
BENCHMARK(BM_JobUnpaced)->Unit(benchmark::kMillisecond)->UseRealTime();

// The programmer's pacing: 33 pieces with 10 ms after each is a 330 ms floor.
void BM_JobPaced(benchmark::State& state) {
  const double seconds = RunJobs(state, jobs::TransferPacing{});
  state.counters["wall_over_floor"] = seconds / (0.330 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_JobPaced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

namespace {

// The library as the transfer sees it, noting when the first image byte is handed over.
class FirstByte final : public link::Zodad {
 public:
  explicit FirstByte(link::Zodad& inner) : m(inner) {}
  int SetDeviceID(std::string_view f) override { return m.SetDeviceID(f); }
  int GetDllVersion() override { return m.GetDllVersion(); }
  unsigned GetDeviceCount() override { return m.GetDeviceCount(); }
  int IsConnected() override { return m.IsConnected(); }
  int OpenDevice(int i) override { return m.OpenDevice(i); }
  int CloseDevice(int h) override { return m.CloseDevice(h); }
  std::string GetDevicePathNameNew() override { return m.GetDevicePathNameNew(); }
  int SetLed(int on, int blink) override { return m.SetLed(on, blink); }
  int UartConfig(int v) override { return m.UartConfig(v); }
  int ZolIap(link::CommandCode c, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) override {
    return m.ZolIap(c, a1, a2, a3);
  }
  int SetZol(std::uint32_t v) override { return m.SetZol(v); }
  int OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) override {
    if (!sent.exchange(true)) at = std::chrono::steady_clock::now();
    return m.OtpSend(offset, length, bytes);
  }
  int OtpRecv(link::Packet& p) override { return m.OtpRecv(p); }
  int LastError() const override { return m.LastError(); }

  std::atomic<bool> sent{false};
  std::chrono::steady_clock::time_point at;

 private:
  link::Zodad& m;
};

// From the press (the station asked to run a chip) to the first byte of its 8 KiB K2B4 image
// handed to the transport: the firmware read once, decoded, prepared and the transfer started.
// Target: at most 5 ms.
void BM_PressToFirstByte(benchmark::State& state) {
  std::string error;
  std::shared_ptr<torvex::sim::Device> device = torvex::sim::MakeDevice({}, error);
  std::unique_ptr<link::Zodad> inner = link::MakeZodad(torvex::sim::MakeInProcessLister(device));
  FirstByte zodad(*inner);
  NullPort port;
  link::Logger log(port, "/dev/null");
  link::Programmer programmer(zodad, log, {0ms, 1ms, 10000ms});
  torvex::station::Options options;
  options.pacing = jobs::TransferPacing::Unpaced();
  torvex::station::Station station(programmer, torvex::records::Recorder(), options);
  programmer.ConnectToggle();
  torvex::station::ChipRequest request;
  request.flags.Select(*torvex::chips::FindByModel("K2B4"));
  request.inputs.firmwarePath = std::string(TORVEX_SAMPLES) + "/family-g.hex";
  double worstMs = 0;
  for (auto _ : state) {
    zodad.sent = false;
    const auto pressed = std::chrono::steady_clock::now();
    if (!station.Start(request)) {
      state.SkipWithError("not started");
      break;
    }
    while (station.Busy()) std::this_thread::sleep_for(50us);
    if (!zodad.sent) {
      state.SkipWithError("nothing sent");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(zodad.at - pressed).count();
    worstMs = std::max(worstMs, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  station.Join();
  state.counters["worst_ms"] = worstMs;
  state.counters["target_ms"] = 5;
}
BENCHMARK(BM_PressToFirstByte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
