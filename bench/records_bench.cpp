#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "records/store.h"

namespace {

namespace fs = std::filesystem;
namespace records = torvex::records;

records::Attempt Started() {
  records::Attempt a;
  a.startedAt = "2026-12-13T05:51:36+01:00";
  a.station = "bench-1";
  a.ownerPid = 4242;
  a.programmerPath = R"(\\?\HID#VID_03EC&PID_0206#7&2b9ef0d1&0&0000)";
  a.programmerSerial = "SN-0042";
  a.programmerFirmware = "adc02015";
  a.hardwareAnswered = true;
  a.chip = "K2B4";
  a.firmwarePath = "/srv/firmware/k2b4-v3.hex";
  a.firmwareSha256 = "f288c918ebc6c3ca3f6d455460cd6380075b3af7573a809b9b3309460dbb0943";
  a.shownChecksum = "0x3459";
  a.uidBatch = 0x12345600;
  a.uidIncrement = 1;
  return a;
}

// What one chip adds to a production run: its row written in flight before it starts, then its
// outcome with the two calibrations a K2B4 reports, each its own transaction, on a SQLite file
// in WAL mode. The argument is how many chips the store holds already (a fresh file, a long
// shift's worth).
void BM_RecordOneChip(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "torvex-records-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  std::string error;
  std::unique_ptr<records::Store> store = records::OpenStore((dir / "records.sqlite").string(), error);
  const records::Attempt start = Started();
  records::Attempt done = start;
  done.verdict = "ok";
  done.durationMs = 912;
  done.calibrations = {{"fast_osc", true, 0x7d, 19.9904, 20.0, -0.048, "MHz"},
                       {"voltage", true, 0x16, 1.298, 1.3, -0.153846, "V"}};
  const auto chip = [&] {
    const std::optional<std::int64_t> id = store->Begin(start, error);
    if (!id) return false;
    done.id = *id;
    return store->Finish(done, error);
  };
  bool ok = store != nullptr;
  for (std::int64_t i = 0; ok && i < state.range(0); ++i) ok = chip();
  for (auto _ : state) {
    if (!ok || !(ok = chip())) break;
  }
  if (!ok) state.SkipWithError(error.c_str());
  state.SetItemsProcessed(state.iterations());
  store.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_RecordOneChip)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
