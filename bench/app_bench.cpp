// The window's own costs, on the offscreen platform: start-up to a shown window with a
// simulated programmer (target: at most 300 ms), and a worker's burst of 10,000 log lines
// while the GUI thread keeps going (target: no event-loop pass longer than 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/pump.h"
#include "link/zodad_impl.h"
#include "pages/isp_page.h"
#include "sim/device.h"
#include "sim/inprocess.h"

namespace {

using namespace torvex;

// Stands in for every dialog without showing anything: a message box reports true, a file chooser
// returns an empty string and About does nothing, so no benchmark ever waits on input.
class SilentDialogs final : public app::Dialogs {
 public:
  bool Message(QWidget*, const QString&, const QString&, app::BoxIcon, app::BoxButtons) override { return true; }
  QString OpenFile(QWidget*, const QString&, const QString&) override { return {}; }
  void About(QWidget*) override {}
};

// Builds the one QApplication on first call and returns it after that. argc and argv are static
// because QApplication keeps references to them for its whole life. The platform variable is set
// before the first construction, and since the overwrite flag is 0, a value already in the
// environment wins.
QApplication& App() {
  static int argc = 1;
  static char name[] = "torvex_app_bench";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication app(argc, argv);
  return app;
}

// Each call makes a fresh simulated device, so no state carries from one window to the next.
// Device watching is off and the log goes to /dev/null, so neither adds to the timings.
std::unique_ptr<app::MainWindow> MakeWindow(const std::filesystem::path& dir, SilentDialogs& dialogs) {
  std::string error;
  std::shared_ptr<sim::Device> device = sim::MakeDevice({}, error);
  app::MainWindow::Options o;
  o.settingsPath = dir / "TORVEX.ini";
  o.firmwareDefault = dir / "diduz.hex";
  o.library = link::MakeZodad(sim::MakeInProcessLister(device));
  o.dialogs = &dialogs;
  o.watchDevices = false;
  o.logFile = "/dev/null";
  return std::make_unique<app::MainWindow>(std::move(o));
}

// Rewrites the settings file on every call, so each benchmark starts from the same saved settings.
std::filesystem::path Scratch() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "torvex-app-bench";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "TORVEX.ini") << "[TORVEX]\nDEVICE=CHIPK2B4\nVOL=4.500\n";
  return dir;
}

void BM_StartUpToShownWindow(benchmark::State& state) {
  App();
  const std::filesystem::path dir = Scratch();
  SilentDialogs dialogs;
  for (auto _ : state) {
    auto w = MakeWindow(dir, dialogs);
    w->show();
    // The timed span covers construction, show, and pumping until both the window and its Isp page
    // report visible. The extra processEvents then runs whatever showing left queued.
    app::Pump([&] { return w->isVisible() && w->Isp()->isVisible(); }, 5000);
    QApplication::processEvents();
    // Destroying the window is kept out of the measured time.
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  state.counters["target_ms"] = 300;
}
BENCHMARK(BM_StartUpToShownWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_WorkerLogBurst(benchmark::State& state) {
  App();
  const std::filesystem::path dir = Scratch();
  SilentDialogs dialogs;
  auto w = MakeWindow(dir, dialogs);
  w->show();
  double worstMs = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    // The worker pushes 10,000 lines through FromThread while the GUI thread keeps calling
    // processEvents, and each pass is timed on its own.
    std::thread worker([&] {
      for (int i = 0; i < 10000; ++i) w->Programmer().Log().FromThread("芯片校验成功! 12ms, line " + std::to_string(i) + "\n");
      done = true;
    });
    QElapsedTimer pass;
    while (!done.load()) {
      pass.start();
      QApplication::processEvents();
      worstMs = std::max(worstMs, static_cast<double>(pass.nsecsElapsed()) / 1e6);
    }
    worker.join();
    // One more pass after the join handles whatever the worker queued last. That may be the
    // heaviest pass, so it counts toward the worst.
    pass.start();
    QApplication::processEvents();
    worstMs = std::max(worstMs, static_cast<double>(pass.nsecsElapsed()) / 1e6);
  }
  // worstMs is the maximum over every pass of every iteration, not an average.
  state.counters["worst_pass_ms"] = worstMs;
  state.counters["target_ms"] = 16;
}
BENCHMARK(BM_WorkerLogBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
