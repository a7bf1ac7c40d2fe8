// Whole programming jobs through the in-process simulator: preparation, transfer, the
// programmer's run and its verdict, for a 0x2082-byte K2B4 job.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "chips/catalog.h"
#include "jobs/program_job.h"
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
