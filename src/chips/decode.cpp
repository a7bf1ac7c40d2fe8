/*
 * Runs the decoder instance the chip flags pick on the firmware file and copies its result into
 * the workspace; with no chip selected, status reflects the earlier stored result.
 */
#include "chips/decode.h"

namespace torvex::chips {

DecodeRun OnDecodeConfig(const ChipFlags& flags, const std::string& path, image::ImageWorkspace& ws) {
  return OnDecodeConfig(flags, image::LoadFirmwareFile(path), ws);
}

DecodeRun OnDecodeConfig(const ChipFlags& flags, const image::FirmwareFile& file, image::ImageWorkspace& ws) {
  DecodeRun run;
  run.instance = flags.DecoderInstance();
  if (run.instance != 0) {
    run.output = image::DecodeConfig(run.instance, file, ws);
    ws.decodeResult = run.output.result;
  }
  run.status = ws.decodeResult >= 0 ? 0 : -1;
  return run;
}

}  // namespace torvex::chips
