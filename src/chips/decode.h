// Runs the configuration decoder that the current chip selection calls for.
#pragma once

#include <string>

#include "chips/catalog.h"
#include "image/config_decoder.h"

namespace torvex::chips {

struct DecodeRun {
  int instance = 0;  // decoder instance that ran; 0 when no chip is selected
  image::DecodeOutput output;
  // 0 when the stored result is not negative, -1 when the job must be refused.
  int status = 0;
};

// Decodes `path` for the selected chip and stores the result in the workspace's decodeResult
// (which keeps its old value when no chip is selected).
DecodeRun OnDecodeConfig(const ChipFlags& flags, const std::string& path, image::ImageWorkspace& ws);
// The same on a file already read.
DecodeRun OnDecodeConfig(const ChipFlags& flags, const image::FirmwareFile& file, image::ImageWorkspace& ws);

}  // namespace torvex::chips
