/*
 * Times PrepareJob for each chip in the catalog, with one benchmark per model registered during
 * static initialisation. Each model reads a generated HEX file for its decoder's family. The file
 * is written once into a per-process temporary directory, which is removed when the process ends.
 * Families A, B and C also get configuration words. The length counter is the job length from the
 * last successful iteration.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chips/catalog.h"
#include "image/config_decoder.h"
#include "image/workspace.h"
#include "jobs/prepare.h"

namespace {

namespace fs = std::filesystem;
namespace chips = torvex::chips;
namespace img = torvex::image;
namespace jobs = torvex::jobs;

// Every member reads a file that fills 32 KiB of program, the most any member sends, so the
// figures include the file read and decode the job does each time.
constexpr int kProgramBytes = 0x8000;

// The address is masked to 16 bits for printing. For example, Record(1, 0, {}) gives
// ":00000001FF\r\n", the same end line that FirmwareText appends.
std::string Record(int type, int address, const std::vector<std::uint8_t>& data) {
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF, type);
  std::string line = buf;
  unsigned sum = static_cast<unsigned>(data.size()) + static_cast<unsigned>(address >> 8) +
                 static_cast<unsigned>(address & 0xFF) + static_cast<unsigned>(type);
  for (const std::uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X\r\n", (0x100U - (sum & 0xFFU)) & 0xFFU);
  return line + buf;
}

std::string FirmwareText(img::Family family) {
  std::mt19937 gen(2024);
  std::uniform_int_distribution<int> dist(0, 255);
  std::string text;
  for (int at = 0; at < kProgramBytes; at += 16) {
    std::vector<std::uint8_t> data(16);
    for (auto& b : data) b = static_cast<std::uint8_t>(dist(gen));
    text += Record(0, at, data);
  }
  // Only families A, B and C get configuration words. The last type 4 record returns the upper
  // address to zero before the end record.
  if (family == img::Family::A || family == img::Family::B || family == img::Family::C) {
    text += Record(4, 0, {0x00, 0x30});
    text += Record(0, 0, {0x12, 0x00, 0x34, 0x00, 0x56, 0x00, 0x0F, 0x00, 0xFF, 0x7F});
    text += Record(4, 0, {0x00, 0x00});
  }
  return text + ":00000001FF\r\n";
}

class Firmware {
 public:
  // The pid in the directory name keeps concurrent runs apart. Removal errors go into the
  // error_code and are not thrown from the destructor.
  Firmware() : m_dir(fs::temp_directory_path() / ("torvex-jobs-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(m_dir);
  }
  ~Firmware() {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  std::string PathFor(img::Family family) {
    const fs::path path = m_dir / ("family-" + std::to_string(static_cast<int>(family)) + ".hex");
    // A file is written only when it is missing, so models of the same family share one file.
    if (!fs::exists(path)) std::ofstream(path, std::ios::binary) << FirmwareText(family);
    return path.string();
  }

 private:
  fs::path m_dir;
};

Firmware& Files() {
  static Firmware files;
  return files;
}

void BM_PrepareJob(benchmark::State& state, const chips::ChipModel* model) {
  chips::ChipFlags flags;
  flags.Select(*model);
  jobs::JobInputs in;
  in.firmwarePath = Files().PathFor(img::Instance(model->decoder).family);
  // The workspace and job buffer are allocated once outside the loop. The discarding writer drops
  // every setting, so no settings storage is timed.
  auto ws = std::make_unique<img::ImageWorkspace>();
  auto jobImage = std::make_unique<jobs::JobImageBuffer>();
  const jobs::SettingWriter discard = [](std::string_view, std::string_view) {};
  std::uint32_t length = 0;
  for (auto _ : state) {
    const jobs::PreparedJob job = jobs::PrepareJob(flags, in, true, *ws, *jobImage, discard);
    if (!job.ok) {
      state.SkipWithError("job refused");
      break;
    }
    length = job.length;
    benchmark::DoNotOptimize(job.transferChecksum);
  }
  state.counters["length"] = length;
}

// Registration happens while this constant is initialised, before main runs. Each benchmark is
// named PrepareJob/ followed by the model.
const int kRegistered = [] {
  for (const chips::ChipModel& model : chips::Catalog()) {
    benchmark::RegisterBenchmark(("PrepareJob/" + std::string(model.model)).c_str(), BM_PrepareJob, &model)
        ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}();

}  // namespace
