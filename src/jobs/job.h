// A programming job: what the pages say about it, and the image it becomes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chips/catalog.h"
#include "image/config_decoder.h"
#include "image/hex_reader.h"

namespace torvex::jobs {

enum class EraseMode : std::uint8_t { FullChip = 0, Sectors = 1, None = 2 };

// The charger IC options (R7 group), as combobox indexes and check states, with the page's
// start-up values.
struct ChargerOptions {
  int icName = 0;          // combobox 1128
  int icNameCheck = 0;     // combobox 1129
  bool printSwitch = true; // checkbox 1065
  int ocp = 1;             // combobox 1117
  bool cPortNmos = false;  // checkbox 1120
  bool dApple = false;     // checkbox 1122
  bool acApple = false;    // checkbox 1123
  int qcClass = 1;         // combobox 1127
  int cableCompensation = 1;  // combobox 1126
};

// Everything a loader reads from the pages, as one plain value, so the desktop application, the
// CLI and the tests prepare jobs the same way. Defaults are the pages' values after a first
// start-up, before any chip selection; jobs::PagesAfterStartUp and jobs::SelectChip (pages.h)
// give the values a window would really hold.
struct JobInputs {
  std::string firmwarePath;
  // Programming page.
  std::string uidBatch = "FFFFFFFF";      // edit 1043, base 16
  std::string uidIncrement = "FFFFFFFF";  // edit 1044, base 16
  std::string voltage = "4.500";          // edit 1032, volts
  int freqIndex = 6;                      // combobox 1045; -1 when nothing is selected
  bool autoVoltage = false;               // checkbox 1065 "AUTO"
  // Settings page.
  bool recalibrateClock = false;          // checkbox 1069
  bool calibrateSlowOsc = true;           // checkbox 1061
  bool calibrateEeprom = true;            // checkbox 1062
  bool calibrateOp = false;               // checkbox 1063
  int firmwareSelect = 2;                 // combobox 1060 index ("烧录固件" unless Firmware_IN)
  std::string eepromVoltage = "0";        // edit 1064, volts x 1000
  int clockIndex = 0;                     // combobox 1092
  std::string ckoe;                       // combobox 1093 text; empty until a chip fills it
  bool forceCalibration = false;          // checkbox 1068
  // Erase configuration page: the radios 1109..1111 as checked.
  bool eraseFull = true;
  bool eraseSectors = false;
  bool eraseNone = false;
  ChargerOptions charger;
  // Jobs that ride along (EEPROM data; factory information from the erase page).
  bool eepromJob = false;                 // settings checkbox 1065 "EEPROM烧录"
  std::string eepromPath;
  bool userDataJob = false;               // erase-page checkbox 1065 "出厂信息" with combobox 1107 enabled
  std::string userDataPath;
  std::string userDataStart = "1F00";     // erase-page edit 1113, base 16
  // The user has seen that the firmware file has damaged records and programs it all the same.
  bool acceptDamagedFile = false;
};

enum class Thread { SendImage, SendBlocks, SendPages };

// A prepared job owns its bytes: later decodes and jobs cannot change what it sends.
struct PreparedJob {
  bool ok = false;                    // false: refused; `log` (and `warning`) say why
  std::string chipModel;              // e.g. "K2B4"
  std::vector<std::uint8_t> image;    // the `length` bytes the thread sends (JobImage from 0)
  std::uint32_t length = 0;
  std::uint32_t programBytes = 0;     // N
  Thread thread = Thread::SendImage;
  std::uint16_t transferChecksum = 0;
  std::uint16_t shownChecksum = 0;    // shown as "CKSUM: 0x%04x"
  std::int32_t decodeResult = 0;
  int freqIndex = -1;                 // for the receiver's calibration reports
  std::uint16_t jobWord2010 = 0xFFFF; // OTP position words the receiver compares
  std::uint16_t jobWord800C = 0xFFFF;
  std::vector<std::string> log;       // lines for the log, in order (LogMessage)
  int mode = 0;                       // what the transfer asks for: 0 program now, 1 store for
                                      // stand-alone use, 1..6 the S5V2 offline targets
  std::optional<std::string> warning; // message box text (the voltage warning, a damaged file)
  // Records of the firmware file that were read although damaged; the job is refused for them
  // unless the inputs accept a damaged file.
  std::vector<image::DamagedRecord> damaged;
  // The decode the job was prepared from (what the fuse page shows), and the SHA-256 of the
  // firmware bytes it was prepared from.
  image::DecodeOutput decoded;
  std::string firmwareSha256;
};

}  // namespace torvex::jobs
