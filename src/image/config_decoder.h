// Decodes a firmware file's configuration (fuse) words for one chip's decoder instance: labels
// for the fuse page, the chip's sealed configuration block placed into the image, and the
// program size the job should send.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "image/crc.h"
#include "image/hex_reader.h"
#include "image/workspace.h"

namespace torvex::image {

enum class Family { A, B, C, D, E, F, G, H };

enum class Template { T8M1, T8M2, T8M3, T8M4, T8Q1, T8Q2, T8Q3, T8Q4, T8Q5, T8R, T14A, T14B, T14C, None };

enum class Placement {
  At0x4000,        // image bytes 16,384..16,511 (chips with 14-bit words)
  AfterImage,      // image bytes 65,536..65,663
  Words0To31At4096,
  AfterImageThenBlank,  // 64 words behind the image, then 64 words of 0xFFFF
  None,
};

enum class ResultRule { Fixed, OtpModeSize, SizeFigure };

struct DecoderInstance {
  int number;
  std::string_view chips;
  Family family;
  Template tmpl;
  CheckRule rule;
  Placement placement;
  ResultRule resultRule;
  std::int32_t fixedResult;
  ReadOptions read;
  int wordsInBlock;         // configuration words written into the block (instance 13: four)
  bool presetConfigArea;    // the first 14 configuration bytes are erased before reading
};

// Instances 1..19.
const DecoderInstance& Instance(int number);

// The template a block starts from: its identification pair (words 0, 1) and words 2..63.
const ConfigBlock& TemplateWords(Template t);
std::string_view TemplateName(Template t);

// What a decode shows: the fuse page's label texts by static id, visibility changes and log
// lines, in the order they were written.
struct DecodeOutput {
  bool readOk = false;
  std::int32_t result = 0;
  LogLines log;
  std::vector<DamagedRecord> damaged;  // also logged, one line each
  std::map<int, std::string> labels;
  std::map<int, bool> visible;
};

// Reads the file at `path` into `ws` and decodes it with the instance's family. After a failed
// read the result is 0 and labels, words and block stay as they were.
DecodeOutput DecodeConfig(int instance, const std::string& path, ImageWorkspace& ws);
// The same on a file already read.
DecodeOutput DecodeConfig(int instance, const FirmwareFile& file, ImageWorkspace& ws);

// The fuse page's static ids in the order its fields are bound; labels are listed in this order.
inline constexpr int kFuseStatics[] = {1024, 1025, 1026, 1027, 1028, 1029, 1038, 1023, 1030, 1031, 1032, 1033,
                                       1034, 1036, 1037, 1035, 1039, 1049, 1040, 1041, 1042, 1043, 1044};

}  // namespace torvex::image
