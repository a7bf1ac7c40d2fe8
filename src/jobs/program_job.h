// The programming request: saves the charger options, prepares the job for the selected chip
// and starts its transfer, with the EEPROM and factory-information data that ride along.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "chips/catalog.h"
#include "image/workspace.h"
#include "jobs/prepare.h"
#include "jobs/transfer.h"
#include "link/programmer.h"

namespace torvex::jobs {

// The chips whose jobs carry EEPROM data, and those that also carry factory information.
bool TakesEeprom(const chips::ChipFlags& flags);
bool TakesUserData(const chips::ChipFlags& flags);

// The fourteen numbers of the "ConfigList" setting, and back.
std::string ConfigListText(const ChargerOptions& options);
ChargerOptions ParseConfigList(std::string_view text, ChargerOptions base = {});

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
  // The offline pages' request: S5V2 chips take the target as the mode, every other chip 1.
  PreparedJob OfflineJob(const chips::ChipFlags& flags, const JobInputs& in, int target);

  bool Running() const { return m_running.load(); }
  void Join();
  TransferOutcome LastOutcome() const { return m_outcome.load(); }

 private:
  // Reads a data file of a riding-along job; empty optional when the job is skipped.
  std::optional<std::vector<std::uint8_t>> LoadDataFile(const std::string& path);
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
