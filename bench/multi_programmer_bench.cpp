// Several programmers at once: 1, 2 and 4 torvex-sim processes at the real programmer's pace,
// programmed by one `torvex-cli program --all-devices`. The aggregate rate should grow with the
// number of programmers: at least 0.95 x N x the single programmer's rate.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Children inherit this environment, including TORVEX_RUNTIME_DIR once it is set.
extern char** environ;

namespace {

constexpr int kChipsPerProgrammer = 4;
// Holds the rate from the single-programmer run. The ratio counter appears only after it is set,
// so the Arg(1) run must come before the others.
std::atomic<double> g_singleRate{0.0};

// The argv pointers point into the by-value args, which live until the function returns.
// posix_spawn takes argv[0] as a path and does not search PATH. The function returns -1 if the
// spawn fails.
pid_t Spawn(std::vector<std::string> args, bool quiet) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Returns the child's exit code, or -1 if waitpid fails or the child did not exit normally.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ManyProgrammers(benchmark::State& state) {
  const int programmers = static_cast<int>(state.range(0));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("torvex-multi-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A runtime directory is ours alone, or the tools refuse it.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  ::setenv("TORVEX_RUNTIME_DIR", dir.c_str(), 1);
  std::vector<pid_t> sims;
  for (int i = 0; i < programmers; ++i) {
    sims.push_back(Spawn({TORVEX_SIM, "--speed", "1", "--name", "bench" + std::to_string(i)}, true));
  }
  for (int i = 0; i < programmers; ++i) {
    const auto socket = dir / ("torvex-sim-bench" + std::to_string(i) + ".sock");
    // Waits up to 500 × 10 ms, or 5 s, for each socket, then goes on whether or not it appeared.
    for (int tries = 0; tries < 500 && !std::filesystem::exists(socket); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  double rate = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // One CLI run programs kChipsPerProgrammer chips on each device, and its whole wall time
    // becomes the manual iteration time.
    const pid_t cli = Spawn({TORVEX_CLI, "program", "--chip", "K2B4", TORVEX_SAMPLES "/family-g.hex", "--all-devices",
                             "--count", std::to_string(kChipsPerProgrammer), "--no-records", "-q"},
                            true);
    const int code = Wait(cli);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != 0) state.SkipWithError("torvex-cli program failed");
    state.SetIterationTime(seconds);
    // For example, 2 programmers times 4 chips in 8 s gives 1 chip per second. Only the last
    // iteration's rate is kept.
    rate = programmers * kChipsPerProgrammer / seconds;
  }
  // The simulators are stopped and reaped before their directory is removed.
  for (const pid_t sim : sims) {
    ::kill(sim, SIGTERM);
    Wait(sim);
  }
  std::filesystem::remove_all(dir);
  if (programmers == 1) g_singleRate = rate;
  state.counters["chips_per_s"] = rate;
  // For example, 4 programmers at 3.8 chips/s against a single rate of 1.0 gives 3.8 / 4.0 = 0.95.
  if (g_singleRate > 0.0) state.counters["ratio_to_N_x_single"] = rate / (programmers * g_singleRate);
}

}  // namespace

BENCHMARK(ManyProgrammers)->Arg(1)->Arg(2)->Arg(4)->Arg(16)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);
