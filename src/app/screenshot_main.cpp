// torvex-screenshot OUTDIR FIRMWARE [CHIP] [--in-process] [--lang zh|en]: opens the window on the
// programmer it finds (a running torvex-sim, or with --in-process a simulator of its own),
// programs one chip from FIRMWARE and saves every page as a PNG (OUTDIR/torvex-programming.png,
// OUTDIR/torvex-fuse.png, ...), then the statistics view over that chip and a made-up shift
// (OUTDIR/torvex-statistics.png) and the test station's pages. With --lang en the window speaks
// English from its start and the files are named torvex-*-en.png. Run it under Xvfb or with
// QT_QPA_PLATFORM=offscreen; scripts/screenshot does both languages.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabBar>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <algorithm>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/pump.h"
#include "app/stats_dialog.h"
#include "link/zodad_impl.h"
#include "pages/isp_page.h"
#include "records/store.h"
#include "sim/device.h"
#include "sim/inprocess.h"

namespace {

using torvex::app::Pump;

bool Save(QWidget& w, const std::filesystem::path& path) {
  QApplication::processEvents();
  const bool ok = w.grab().save(QString::fromStdString(path.string()));
  std::printf("%s %s\n", ok ? "saved" : "could not save", path.c_str());
  return ok;
}

// A shift for the statistics view: chips earlier today and in this batch, mostly good, their
// fast oscillators trimmed around 0x80 and a few failed at a step. Deterministic, so the
// picture only changes when the view does.
void WriteShift(const std::string& where, const std::string& startedToday) {
  std::string error;
  const std::unique_ptr<torvex::records::Store> store = torvex::records::OpenStore(where, error);
  if (!store) {
    std::fprintf(stderr, "torvex-screenshot: %s\n", error.c_str());
    return;
  }
  unsigned seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return static_cast<double>((seed >> 16) & 0x7FFF) / 32768.0;
  };
  for (int n = 0; n < 120; ++n) {
    torvex::records::Attempt a;
    a.chip = n % 5 == 4 ? "N3W14" : "K2B4";
    a.startedAt = n < 40 ? startedToday : torvex::records::NowIso8601();
    a.station = "line-2";
    const double roll = next();
    a.verdict = roll < 0.06 ? "failed" : roll < 0.08 ? "refused" : "ok";
    if (a.verdict == "failed") {
      const bool verify = next() < 0.6;
      a.failingStatus = verify ? 0x08 : 0x14;
      a.failingGloss = verify ? "chip verify error" : "fast oscillator calibration failed";
    } else if (a.verdict == "refused") {
      a.failingStatus = 0x1E;
      a.failingGloss = "OTP position already used";
    }
    if (a.verdict != "refused") {
      // Roughly normal: the sum of three uniforms.
      const double spread = next() + next() + next() - 1.5;
      const int trim = 0x80 + static_cast<int>(spread * 6);
      const double deviation = spread * 0.12;
      a.calibrations.push_back({"fast_osc", a.verdict == "ok", trim, 16.0 * (1 + deviation / 100), 16.0, deviation,
                                "MHz"});
    }
    const std::optional<std::int64_t> id = store->Begin(a, error);
    if (!id) break;
    a.id = *id;
    store->Finish(a, error);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto flag = std::find(args.begin(), args.end(), "--in-process");
  const bool inProcess = flag != args.end();
  if (inProcess) args.erase(flag);
  const std::filesystem::path out = args.empty() ? std::filesystem::path() : std::filesystem::path(args[0]);
  std::string language = "zh";
  if (const auto lang = std::find(args.begin(), args.end(), "--lang"); lang != args.end() && lang + 1 != args.end()) {
    language = *(lang + 1);
    args.erase(lang, lang + 2);
  }
  if (args.size() < 2 || (language != "zh" && language != "en")) {
    std::fprintf(stderr, "usage: torvex-screenshot OUTDIR FIRMWARE [CHIP] [--in-process] [--lang zh|en]\n");
    return 2;
  }
  // The window takes its language from the settings file, as at any start-up.
  const std::string languageLine = language == "en" ? "Language=en\n" : "";
  const auto shot = [&](std::string name) {
    if (language == "en") name.insert(name.size() - 4, "-en");
    return out / name;
  };
  QApplication app(argc, argv);
  const QString firmware = QString::fromStdString(std::filesystem::absolute(args[1]).string());
  const std::string chip = args.size() > 2 ? args[2] : "K2B4";

  // A scratch settings file, so the shot shows a first run and touches nothing of the user's.
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "torvex-screenshot";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);

  torvex::app::QtDialogs dialogs;
  const auto makeWindow = [&](const std::string& settings) -> std::unique_ptr<torvex::app::MainWindow> {
    std::ofstream(scratch / "TORVEX.ini", std::ios::trunc) << settings;
    torvex::app::MainWindow::Options options;
    options.settingsPath = scratch / "TORVEX.ini";
    options.firmwareDefault = scratch / "diduz.hex";
    if (inProcess) {
      std::string error;
      std::unique_ptr<torvex::sim::Device> device = torvex::sim::MakeDevice({}, error);
      if (!device) {
        std::fprintf(stderr, "torvex-screenshot: %s\n", error.c_str());
        return nullptr;
      }
      options.library = torvex::link::MakeZodad(
          torvex::sim::MakeInProcessLister(std::shared_ptr<torvex::sim::Device>(std::move(device))));
    } else {
      options.library = torvex::link::MakeZodad();
    }
    options.dialogs = &dialogs;
    options.watchDevices = false;
    options.logFile = (scratch / "tq.log").string();
    auto w = std::make_unique<torvex::app::MainWindow>(std::move(options));
    w->show();  // at its default size
    Pump([] { return false; }, 300);
    return w;
  };
  // The shot's records stay in the scratch directory.
  const std::string store = (scratch / "records.sqlite").string();
  auto owned = makeWindow("[TORVEX]\nDEVICE=CHIPK2B4\nVOL=4.500\nUIDD=FFFFFFFF\nUIDS=FFFFFFFF\nRecordsPath=" + store + "\n" +
                     languageLine);
  if (!owned) return 1;
  torvex::app::MainWindow& window = *owned;
  torvex::app::StatsDialog* statistics = window.Statistics();  // the batch starts with this run

  if (const torvex::chips::ChipModel* m = torvex::chips::FindByModel(chip)) window.SelectChipByMenuId(m->menuId);
  window.OpenFileChosen(firmware);
  auto& state = window.Programmer().State();
  const int before = state.passVerdicts + state.failVerdicts;
  if (!window.Isp()->programButton()->isEnabled()) {
    std::fprintf(stderr, "torvex-screenshot: no programmer connected\n");
    return 1;
  }
  window.Isp()->programButton()->click();
  if (!Pump([&] { return state.passVerdicts + state.failVerdicts != before; }, 20000)) {
    std::fprintf(stderr, "torvex-screenshot: the programmer gave no verdict\n");
  }
  Pump([] { return false; }, 300);
  bool ok = Save(window, shot("torvex-programming.png"));
  // Every other tab as it looks after that run.
  const std::pair<int, const char*> kTabs[] = {
      {torvex::app::kPageFuse, "torvex-fuse.png"},           {torvex::app::kPageOffline, "torvex-offline.png"},
      {torvex::app::kPageBoot, "torvex-boot.png"},           {torvex::app::kPageSettings, "torvex-settings.png"},
      {torvex::app::kPageInitConfig, "torvex-init-config.png"}, {torvex::app::kPageConfigList, "torvex-config-list.png"},
  };
  for (const auto& [page, file] : kTabs) {
    window.Tabs()->setCurrentIndex(window.PageTabIndex()[static_cast<std::size_t>(page)]);
    Pump([] { return false; }, 200);
    ok = Save(window, shot(file)) && ok;
  }
  const std::string now = torvex::records::NowIso8601();
  WriteShift(store, now.substr(0, 10) + "T00:00:00" + now.substr(19));
  statistics->resize(1100, 760);
  statistics->show();
  statistics->Refresh();
  Pump([] { return false; }, 300);
  ok = Save(*statistics, shot("torvex-statistics.png")) && ok;
  owned.reset();

  // The test station: the same window in QC mode.
  auto qc = makeWindow("[TORVEX]\nQC_IN=1\nDEVICE=CHIPK2E8\n" + languageLine);
  if (!qc) return 1;
  const char* const kQcShots[] = {"torvex-qc-test.png", "torvex-qc-config.png", "torvex-qc-log.png"};
  for (int tab = 0; tab < 3; ++tab) {
    qc->Tabs()->setCurrentIndex(tab);
    Pump([] { return false; }, 200);
    ok = Save(*qc, shot(kQcShots[tab])) && ok;
  }
  return ok ? 0 : 1;
}
