// Job preparation: decode the firmware for the selected chip and build the image its loader
// sends, with the parameter block, the checksums and the settings the job saves.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "chips/catalog.h"
#include "image/firmware_file.h"
#include "image/workspace.h"
#include "jobs/job.h"

namespace torvex::jobs {

inline constexpr std::size_t kJobImageSize = 65672;

// The image a thread sends is built here; bytes a loader does not write keep what earlier jobs
// left (the programmer sees the same bytes it always did).
struct JobImageBuffer {
  std::array<std::uint8_t, kJobImageSize> bytes{};
};

// Stores one setting of section "TORVEX" ("UIDD", "UIDS", "VOL", "FREQ").
using SettingWriter = std::function<void(std::string_view key, std::string_view value)>;

// Runs the configuration decode of the selected chip on in.firmwarePath, then its loader.
// Refuses (ok = false, with the reason in log) when no chip is selected, when the firmware
// file cannot be read, when the decode refuses the job, when the file has damaged records
// (unless in.acceptDamagedFile) and on the voltage warning.
PreparedJob PrepareJob(const chips::ChipFlags& flags, const JobInputs& in, bool hwVersionSeen,
                       image::ImageWorkspace& ws, JobImageBuffer& jobImage, const SettingWriter& writeSetting);
// The same on a firmware file already read (in.firmwarePath still names it in the job header).
PreparedJob PrepareJob(const chips::ChipFlags& flags, const JobInputs& in, const image::FirmwareFile& firmware,
                       bool hwVersionSeen, image::ImageWorkspace& ws, JobImageBuffer& jobImage,
                       const SettingWriter& writeSetting);

// What a chip's job is, for people choosing a chip: how many program bytes it sends, and
// whether the memory can be erased and programmed again (the job carries an erase mode, or
// programs by pages).
struct JobTraits {
  std::uint32_t programBytes = 0;  // 0: as many as the firmware file holds
  bool doubledWhenFull = false;    // twice as many for a file using the whole OTP
  bool erasable = false;
};
JobTraits TraitsOf(const chips::ChipFlags& flags);

// The value a UID field's text sends (base 16, as the job reads it).
std::uint32_t UidValue(std::string_view text);

// Whether a typed voltage passes the job's check of the measured 4.5 V supply.
bool VoltageAccepted(std::string_view text);
// Whether the selected chip has a job layout (after a hardware-version answer) that takes
// "AUTO" for the voltage.
bool TakesAutoVoltage(const chips::ChipFlags& flags);

// Reads the firmware file as the selected chip's job would and gives its damaged records, so a
// front door can stop before it talks to the programmer. Nothing else is checked; a file that
// cannot be read has none.
std::vector<image::DamagedRecord> DamagedRecords(const chips::ChipFlags& flags, const std::string& firmwarePath);
std::vector<image::DamagedRecord> DamagedRecords(const chips::ChipFlags& flags, const image::FirmwareFile& firmware);

}  // namespace torvex::jobs
