/*
 * Implements the commands that work on chip models and firmware files without opening a
 * programmer. chips derives each catalogue model's facts by replaying the window's start-up and
 * chip selection, then prints them as a table or JSON. decode runs the fuse decoder for a chosen
 * model on a file. pack and unpack convert between HEX text and the encrypted container. Every
 * error goes through Fail to stderr: argument and input mistakes return kExitUsage, while failures
 * of the operation itself return kExitFailed.
 */
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "chips/catalog.h"
#include "chips/decode.h"
#include "cli/chip_names.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "chips/selection.h"
#include "image/container.h"
#include "image/file_check.h"
#include "jobs/pages.h"
#include "jobs/prepare.h"
#include "jobs/program_job.h"

namespace torvex::cli {
namespace {

using chips::ChipModel;

// stat runs first so a missing path and a directory give distinct messages before any read. The
// whole file replaces `out`; an empty file gives an empty vector and true.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot open " + path;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + " is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Truncates an existing file. If opening fails, the stream stays failed through write and flush,
// so the result is false.
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream outFile(path, std::ios::binary | std::ios::trunc);
  outFile.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(outFile.flush());
}

// Prefixes "torvex-cli: " and hands back `code`, so callers can write `return Fail(...)`.
int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "torvex-cli: %s\n", message.c_str());
  return code;
}

// "-" when the model has no chip code. A single 4-digit hex value when both layouts share one,
// e.g. "0x00A1"; otherwise "short/long".
std::string CodeText(const ChipModel& m) {
  if (!m.code) return "-";
  char buf[32];
  if (m.code->shortLayout == m.code->longLayout) {
    std::snprintf(buf, sizeof buf, "0x%04X", m.code->shortLayout);
  } else {
    std::snprintf(buf, sizeof buf, "0x%04X/0x%04X", m.code->shortLayout, m.code->longLayout);
  }
  return buf;
}

}  // namespace

namespace {

// What a user chooses a chip by, from the pages the window shows after selecting it and the
// job it prepares.
struct ChipFacts {
  // Traits of the job the selected pages would prepare: program size, whether it doubles, and
  // whether the memory is erasable.
  jobs::JobTraits job;
  // Whether the selected flags accept EEPROM data.
  bool eeprom = false;
  std::optional<bool> uid;  // none: the selection leaves the UID fields as they were
  int pins = 0;             // 0: no pin list of its own
};

// Starts from fresh start-up pages (no settings source, empty input), selects the model as the
// window would, then reads traits and EEPROM from the resulting flags and UID and pin count from
// the selection row. The log is filled and thrown away; this is redone for every model listed.
ChipFacts FactsOf(const ChipModel& m) {
  std::vector<std::string> log;
  jobs::PagesState pages = jobs::PagesAfterStartUp(nullptr, {}, log);
  jobs::SelectChip(pages, m, nullptr, log);
  const chips::SelectionRow& row = chips::SelectionFor(m);
  ChipFacts f;
  f.job = jobs::TraitsOf(pages.flags);
  f.eeprom = jobs::TakesEeprom(pages.flags);
  f.uid = row.uidShown;
  f.pins = static_cast<int>(chips::PinEntries(row.pins).size());
  return f;
}

// 0 means the size comes from the firmware file. Whole kibibytes print as KiB, others in bytes;
// with doubling both sizes show. E.g. 1536 gives "1536 B/3 KiB", and 2048 gives "2 KiB/4 KiB".
std::string SizeText(const jobs::JobTraits& t) {
  if (t.programBytes == 0) return "from file";
  const auto kib = [](std::uint32_t bytes) {
    return bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " B";
  };
  return t.doubledWhenFull ? kib(t.programBytes) + "/" + kib(2 * t.programBytes) : kib(t.programBytes);
}

}  // namespace

// Only --json is accepted; any other argument is a usage error before anything is printed.
int ChipsCommand(const Args& args) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else {
      return Fail("chips: unexpected argument '" + a + "'", kExitUsage);
    }
  }
  if (!json) {
    std::printf("%-9s %-13s %-6s %-6s %-4s %-4s %s\n", "MODEL", "PROGRAM", "MEMORY", "EEPROM", "UID", "PINS",
                "CHIP CODE");
    for (const ChipModel& m : chips::Catalog()) {
      const ChipFacts f = FactsOf(m);
      std::printf("%-9.*s %-13s %-6s %-6s %-4s %-4s %s\n", static_cast<int>(m.model.size()), m.model.data(),
                  SizeText(f.job).c_str(), f.job.erasable ? "MTP" : "OTP", f.eeprom ? "yes" : "no",
                  !f.uid ? "-" : *f.uid ? "yes" : "no", f.pins == 0 ? "-" : std::to_string(f.pins).c_str(),
                  CodeText(m).c_str());
    }
    return kExitOk;
  }
  // Hand-built JSON: null stands for "from file" size, no doubled size, UID left unchanged, no own
  // pin list, no alias or no chip code. Each entry is prefixed by "\n" or ",\n", so there is no
  // trailing comma; an empty catalogue gives "[\n]\n".
  std::string out = "[";
  bool first = true;
  for (const ChipModel& m : chips::Catalog()) {
    const ChipFacts f = FactsOf(m);
    out += first ? "\n" : ",\n";
    first = false;
    out += "  {\"model\": " + JsonString(m.model) + ", \"caption\": " + JsonString(m.caption) +
           ", \"program_bytes\": " + (f.job.programBytes == 0 ? std::string("null") : std::to_string(f.job.programBytes)) +
           ", \"program_bytes_full\": " +
           (f.job.doubledWhenFull ? std::to_string(2 * f.job.programBytes) : std::string("null")) +
           ", \"memory\": " + JsonString(f.job.erasable ? "MTP" : "OTP") + ", \"eeprom\": " + (f.eeprom ? "true" : "false") +
           ", \"uid\": " + (!f.uid ? std::string("null") : *f.uid ? "true" : "false") +
           ", \"pins\": " + (f.pins == 0 ? std::string("null") : std::to_string(f.pins)) +
           ", \"menu_id\": " + std::to_string(m.menuId) + ", \"menu_position\": " + std::to_string(m.menuPosition) +
           ", \"alias_key\": " + (m.aliasKey.empty() ? std::string("null") : JsonString(m.aliasKey)) +
           ", \"slot\": " + std::to_string(m.slot) + ", \"variant\": " + std::to_string(m.variant) +
           ", \"chip_code\": " + (m.code ? std::to_string(m.code->shortLayout) : std::string("null")) +
           ", \"chip_code_long\": " + (m.code ? std::to_string(m.code->longLayout) : std::string("null")) +
           ", \"decoder\": " + std::to_string(m.decoder) + ", \"loader\": " + JsonString(chips::LoaderName(m.loader)) +
           ", \"thread\": " + JsonString(chips::ThreadName(m.thread)) +
           ", \"group\": " + JsonString(chips::GroupName(m.group)) + "}";
  }
  out += "\n]\n";
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

// Arguments: --json, --chip followed by a value, and exactly one file. A --chip with nothing after
// it falls through to the dash check and is reported as an unknown option.
int DecodeCommand(const Args& args) {
  std::string chip, file;
  bool json = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--chip" && i + 1 < args.size()) {
      chip = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      return Fail("decode: unknown option '" + args[i] + "'", kExitUsage);
    } else if (file.empty()) {
      file = args[i];
    } else {
      return Fail("decode: more than one file given", kExitUsage);
    }
  }
  if (chip.empty() || file.empty()) return Fail("usage: torvex-cli decode --chip MODEL FILE [--json]", kExitUsage);
  std::string error;
  // FindChip fills `error` with the reason when the name matches no model.
  const ChipModel* model = FindChip(chip, error);
  if (model == nullptr) return Fail("decode: " + error, kExitUsage);
  // A file that is not there is the same mistake for every command.
  if (const std::optional<std::string> problem = image::UnusableFile(file, {false})) {
    return Fail("decode: " + *problem, kExitUsage);
  }

  // The flags are selected for the model before decoding, since the decoder reads them.
  chips::ChipFlags flags;
  flags.Select(*model);
  auto ws = std::make_unique<image::ImageWorkspace>();
  const chips::DecodeRun run = chips::OnDecodeConfig(flags, file, *ws);
  const image::DecodeOutput& out = run.output;

  if (!json) {
    for (const std::string& line : out.log) std::printf("%s\n", Trimmed(line).c_str());
    // Labels print in kFuseStatics order, and only for ids the decoder produced.
    for (const int id : image::kFuseStatics) {
      if (auto it = out.labels.find(id); it != out.labels.end()) std::printf("%d %s\n", id, it->second.c_str());
    }
    std::printf("result %d\n", out.result);
  } else {
    // The same facts as the text form plus warnings, the visibility map, config words and the
    // config block. All of it is built into one string and written at once.
    std::string s = "{\"ok\": " + std::string(out.readOk ? "true" : "false") +
                    ", \"result\": " + std::to_string(out.result) + ", \"log\": [";
    for (std::size_t i = 0; i < out.log.size(); ++i) s += (i ? ", " : "") + JsonString(Trimmed(out.log[i]));
    s += "], \"warnings\": " + WarningsJson(out.damaged) + ", \"labels\": {";
    bool first = true;
    for (const int id : image::kFuseStatics) {
      if (auto it = out.labels.find(id); it != out.labels.end()) {
        s += (first ? "\"" : ", \"") + std::to_string(id) + "\": " + JsonString(it->second);
        first = false;
      }
    }
    s += "}, \"visible\": {";
    first = true;
    for (const auto& [id, shown] : out.visible) {
      s += (first ? "\"" : ", \"") + std::to_string(id) + "\": " + (shown ? "true" : "false");
      first = false;
    }
    s += "}, \"config_words\": [";
    for (std::size_t i = 0; i < ws->configWords.w.size(); ++i) s += (i ? ", " : "") + std::to_string(ws->configWords.w[i]);
    s += "], \"config_block\": [";
    // With no template for this instance the config block stays an empty array.
    if (image::Instance(run.instance).tmpl != image::Template::None) {
      const image::ConfigBlock& block = ws->BlockOf(run.instance);
      for (std::size_t i = 0; i < block.size(); ++i) s += (i ? ", " : "") + std::to_string(block[i]);
    }
    s += "]}\n";
    std::fputs(s.c_str(), stdout);
  }
  // A failed read still prints everything above but exits kExitFailed.
  return out.readOk ? kExitOk : kExitFailed;
}

// Exactly two paths. A read problem is a usage error; an oversized input or a failed write is
// kExitFailed.
int PackCommand(const Args& args) {
  if (args.size() != 2) return Fail("usage: torvex-cli pack IN.hex OUT.bin", kExitUsage);
  std::vector<std::uint8_t> text;
  std::string error;
  if (!ReadWholeFile(args[0], text, error)) return Fail("pack: " + error, kExitUsage);
  const auto container = image::PackContainer(text);
  if (!container) {
    return Fail("pack: " + args[0] + " is too large for a container (" + std::to_string(text.size()) +
                    " bytes; a container file holds at most " + std::to_string(image::kContainerMaxFile) + " bytes)",
                kExitFailed);
  }
  if (!WriteWholeFile(args[1], *container)) return Fail("pack: cannot write " + args[1], kExitFailed);
  return kExitOk;
}

// An empty `error` from LoadHexContainer means the file did not open as a container, hence the
// generic message.
int UnpackCommand(const Args& args) {
  if (args.size() != 2) return Fail("usage: torvex-cli unpack IN.bin OUT.hex", kExitUsage);
  std::vector<std::uint8_t> file;
  std::string error;
  if (!ReadWholeFile(args[0], file, error)) return Fail("unpack: " + error, kExitUsage);
  const auto payload = image::LoadHexContainer(file, error);
  if (!payload) {
    return Fail("unpack: " + args[0] + ": " + (error.empty() ? "not a container made with our key" : error),
                kExitFailed);
  }
  if (!WriteWholeFile(args[1], payload->bytes)) return Fail("unpack: cannot write " + args[1], kExitFailed);
  return kExitOk;
}

}  // namespace torvex::cli
