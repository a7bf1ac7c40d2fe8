// The programming request: saves the charger options, prepares the job for the selected chip
// and starts its transfer, with the EEPROM and factory-information data that ride along.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chips/catalog.h"
#include "image/firmware_file.h"
#include "image/workspace.h"
#include "jobs/prepare.h"
#include "jobs/transfer.h"
#include "link/programmer.h"

namespace torvex::jobs {

// What a programming request gets while a job is still running.
inline constexpr char kJobBusy[] = "上一个烧录任务尚未结束!\n";

// The chips whose jobs carry EEPROM data, and those that also carry factory information.
bool TakesEeprom(const chips::ChipFlags& flags);
bool TakesUserData(const chips::ChipFlags& flags);

// The mode an offline request asks for: S5V2 chips take the target (1..6; 0 sends pages that
// program nothing), every other chip 1. TakesTarget: whether the chip's offline job has targets.
int OfflineMode(const chips::ChipFlags& flags, int target);
bool TakesTarget(const chips::ChipFlags& flags);

// The fourteen numbers of the "ConfigList" setting, and back.
std::string ConfigListText(const ChargerOptions& options);
ChargerOptions ParseConfigList(std::string_view text, ChargerOptions base = {});

// The EEPROM data and factory information a job carries, read when its chip starts.
struct RidingData {
  std::optional<std::vector<std::uint8_t>> eeprom;
  std::optional<std::vector<std::uint8_t>> userData;
  std::uint16_t userDataStart = 0;
};

// Reads the data files the inputs ask to ride along with the selected chip's job. A file that
// cannot be read, one that is too large, an address outside 0000..FFFF or no link refuses the
// job: nullopt, with the reason logged and in `refusal`.
std::optional<RidingData> ReadRidingData(const chips::ChipFlags& flags, const JobInputs& in, link::Logger& log,
                                         bool connected, std::string& refusal);

class JobRunner final {
 public:
  JobRunner(link::Programmer& programmer, TransferPacing pacing, SettingWriter writeSetting);
  ~JobRunner();  // waits for the job thread
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Prepares the job and starts its thread; the result says whether it started, and why not.
  // One job at a time (a request while one runs is refused with a log line). EEPROM data and factory information that ride along go first; when they cannot be sent
  // (too large: the job is refused; a failed library call: the thread ends) the chip is not
  // programmed without them.
  PreparedJob ProgramJob(const chips::ChipFlags& flags, const JobInputs& in, int offlineMode = 0);
  // The same with the firmware and the riding data already read (a chip's one read of them);
  // the caller has saved ConfigList.
  PreparedJob ProgramJob(const chips::ChipFlags& flags, const JobInputs& in, const image::FirmwareFile& firmware,
                         const RidingData& riding, int offlineMode);
  // The offline pages' request: S5V2 chips take the target as the mode, every other chip 1.
  PreparedJob OfflineJob(const chips::ChipFlags& flags, const JobInputs& in, int target);

  bool Running() const { return m_running.load(); }
  void Join();
  TransferOutcome LastOutcome() const { return m_outcome.load(); }

 private:
  // A job refused before anything was prepared, with its reason logged.
  PreparedJob Refuse(std::initializer_list<std::string_view> lines);

  link::Programmer& m_programmer;
  TransferPacing m_pacing;
  SettingWriter m_writeSetting;
  std::unique_ptr<image::ImageWorkspace> m_ws = std::make_unique<image::ImageWorkspace>();
  std::unique_ptr<JobImageBuffer> m_jobImage = std::make_unique<JobImageBuffer>();
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::atomic<TransferOutcome> m_outcome{TransferOutcome::Sent};
};

}  // namespace torvex::jobs
