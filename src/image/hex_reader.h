// Reads a firmware file (Intel HEX text, or an encrypted container of HEX text) into the image
// areas of a workspace.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/firmware_file.h"
#include "image/workspace.h"

namespace torvex::image {

enum class SizeFigure {
  None,
  FamilyB,      // end (address + count) of the highest type-00 record in the program image
  FamilyE,      // end of the highest data record in the program image, mod 65536
  LastCount,    // count field of the last record read
};

struct ReadOptions {
  bool skipType05 = false;  // records of type 05 are skipped whole instead of stored
  SizeFigure figure = SizeFigure::None;
};

// A record that was read although it is damaged: its checksum is wrong or missing, a digit
// position holds a character that is no hex digit, its type is no data record (02, 03, 05
// unless skipped, above 05), or it is data under an upper address that is no region. Its bytes
// are stored as they always were (files in use may rely on that); the record is reported so
// that nobody burns it unawares.
struct DamagedRecord {
  int line = 0;      // 1-based; every record is one line
  std::string text;  // the log line that reports it
};

struct ReadResult {
  bool ok = false;
  // The size figure the options asked for; empty when no qualifying record was read.
  std::optional<std::int32_t> figure;
  // In the order read, also for a read that failed later on.
  std::vector<DamagedRecord> damaged;
};

// Where messages for the user go. Lines are the formatted texts as the log shows them.
using LogLines = std::vector<std::string>;

// A path is read as a container when its last three characters are exactly "bin".
bool IsContainerPath(std::string_view path);

// Logs one line per damaged record (and lists them in the result) as it reads.
ReadResult ReadFirmware(const FirmwareFile& file, ImageWorkspace& ws, const ReadOptions& options, LogLines& log);
// The same on the file at `path`, read now.
ReadResult ReadFirmwareFile(const std::string& path, ImageWorkspace& ws, const ReadOptions& options,
                            LogLines& log);

// The container form on a file's bytes already in memory (the file steps done by the caller).
ReadResult ReadContainer(std::span<const std::uint8_t> file, ImageWorkspace& ws, const ReadOptions& options,
                         LogLines& log);

// The text form on HEX text already in memory (the file steps done by the caller).
ReadResult ReadHexText(std::span<const std::uint8_t> text, ImageWorkspace& ws,
                       const ReadOptions& options, LogLines& log);

}  // namespace torvex::image
