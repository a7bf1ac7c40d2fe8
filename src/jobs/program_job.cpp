/*
 * Handles a programming request: it saves the charger options as the "ConfigList" setting, reads
 * the EEPROM and factory-information files that ride along with the chip's job, prepares the job
 * image and starts a thread that sends the riding data first and the image last. JobRunner owns
 * the workspace and the job image buffer, which PrepareJob fills and the thread sends. m_running
 * lets one job thread work at a time, and m_outcome keeps how the last one ended. The short
 * ProgramJob reads the files and hands them to the full overload.
 */
#include "jobs/program_job.h"

#include <sys/stat.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "image/text.h"
#include "lang/lang.h"

namespace torvex::jobs {
namespace {

using image::Format;

constexpr char kSeparator[] = "\r\n============================\r\n============================";
constexpr char kCancelled[] = "烧录已取消!";
constexpr char kEepromNotSent[] = "烧录已取消，EEPROM数据未发送!";
constexpr char kUserDataNotSent[] = "烧录已取消，出厂信息未发送!";
constexpr char kNeitherSent[] = "烧录已取消，EEPROM数据和出厂信息未发送!";
constexpr char kEepromFailed[] = "EEPROM数据发送失败，芯片未烧录!\n";
constexpr char kUserDataFailed[] = "出厂信息发送失败，芯片未烧录!\n";
constexpr char kEepromEmpty[] = "EEPROM文件为空!";
constexpr char kEepromUnreadable[] = "EEPROM文件无法读取，芯片未烧录!\n";
constexpr char kUserDataUnreadable[] = "出厂信息文件无法读取，芯片未烧录!\n";
constexpr char kUserDataAddress[] = "出厂信息起始地址%s超出范围(0000~FFFF)，芯片未烧录!\n";
constexpr char kNotConnected[] = "请使能烧录器连接!";

// Chips with flag slot 25 or 26 set count as S5V2; OfflineMode and TakesTarget rest only on this.
bool IsS5v2(const chips::ChipFlags& f) { return f.IsSet(25) || f.IsSet(26); }

}  // namespace

// Slot 27 plus the eight slots TakesUserData checks, so every chip that takes factory information
// also takes EEPROM data, but not the reverse.
bool TakesEeprom(const chips::ChipFlags& f) {
  for (const int slot : {27, 15, 18, 17, 19, 20, 29, 31, 33}) {
    if (f.IsSet(slot)) return true;
  }
  return false;
}

bool TakesUserData(const chips::ChipFlags& f) {
  for (const int slot : {15, 18, 17, 19, 20, 29, 31, 33}) {
    if (f.IsSet(slot)) return true;
  }
  return false;
}

// Fourteen fields in fixed positions that ParseConfigList reads back by index; positions 4, 5, 7,
// 11 and 13 are always 0, and booleans are written as 1 or 0.
std::string ConfigListText(const ChargerOptions& o) {
  return Format("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", o.icName, o.icNameCheck, o.printSwitch ? 1 : 0, o.ocp, 0,
                0, o.cPortNmos ? 1 : 0, 0, o.dApple ? 1 : 0, o.acApple ? 1 : 0, o.qcClass, 0, o.cableCompensation, 0);
}

// Positions 0 and 1 both set icName and icNameCheck, so position 1 wins: "3,5,1," gives icName =
// icNameCheck = 5 and printSwitch true. Fields the text does not reach keep the values in o.
ChargerOptions ParseConfigList(std::string_view text, ChargerOptions o) {
  // Only numbers that a comma follows are taken; the text after the last comma is not used.
  std::size_t position = 0;
  std::size_t start = 0;
  // An empty field between two commas is read by atoi as 0, as is any text that is not a number.
  for (std::size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',', start)) {
    const int v = std::atoi(std::string(text.substr(start, comma - start)).c_str());
    switch (position) {
      case 0: o.icName = o.icNameCheck = v; break;
      case 1: o.icName = o.icNameCheck = v; break;
      case 2: o.printSwitch = v != 0; break;
      case 3: o.ocp = v; break;
      case 6: o.cPortNmos = v != 0; break;
      case 8: o.dApple = v != 0; break;
      case 9: o.acApple = v != 0; break;
      case 10: o.qcClass = v; break;
      case 12: o.cableCompensation = v; break;
      default: break;
    }
    ++position;
    start = comma + 1;
  }
  return o;
}

JobRunner::JobRunner(link::Programmer& programmer, TransferPacing pacing, SettingWriter writeSetting)
    : m_programmer(programmer), m_pacing(pacing), m_writeSetting(std::move(writeSetting)) {}

JobRunner::~JobRunner() { Join(); }

void JobRunner::Join() {
  // Only a joinable thread is joined, so calling this twice, or before any job, does nothing.
  if (m_thread.joinable()) m_thread.join();
}

namespace {

// A data file read whole; nullopt (logged) when it cannot be.
std::optional<std::vector<std::uint8_t>> LoadDataFile(const std::string& path, link::Logger& log) {
  // stat turns away missing paths and directories before fopen is tried; every failure logs the
  // same "File Open Fail" line.
  struct stat st {};
  std::FILE* file = nullptr;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
      (file = std::fopen(path.c_str(), "rb")) == nullptr) {
    log.Message(Format("File Open Fail %s", path.c_str()));
    return std::nullopt;
  }
  log.Message(Format("Open File:%s\n", path.c_str()));
  std::vector<std::uint8_t> data;
  std::uint8_t buf[4096];
  // The size test runs after each fread, so once more than 0x10000 bytes are held the chunk just
  // read is dropped; the buffer never grows past 0x10000 + 4096 bytes.
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, file)) > 0 && data.size() <= 0x10000;) {
    data.insert(data.end(), buf, buf + got);
  }
  // A read error, unlike end of file, discards whatever was read.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    log.Message(Format("File Open Fail %s", path.c_str()));
    return std::nullopt;
  }
  log.Message(lang::Tr("文件打开成功!"));
  return data;
}

// A hex address of at most four digits (the chip's factory-information space).
std::optional<std::uint16_t> UserDataAddress(const std::string& text) {
  // Up to eight characters pass the length test, so "0000FFFF" is accepted, while "10000" fails
  // the 0xFFFF cap.
  if (text.empty() || text.size() > 8) return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  // Trailing characters that are not hex digits leave end short of the terminator and refuse the
  // text.
  if (*end != '\0' || v > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::optional<RidingData> ReadRidingData(const chips::ChipFlags& flags, const JobInputs& in, link::Logger& log,
                                         bool connected, std::string& refusal) {
  // Data the user asked to ride along are never dropped: a chip programmed without them would
  // pass as good. Each way of not having them refuses the job before anything is sent.
  const auto refuse = [&](std::string_view why) {
    log.Message(why);
    log.Message(lang::Tr(kCancelled));
    refusal = why;
    return std::nullopt;
  };
  RidingData data;
  if (in.eepromJob && TakesEeprom(flags)) {
    log.Message(kSeparator);
    // An empty EEPROM path gets its own message; an empty factory-information path goes to
    // LoadDataFile and is refused as unreadable.
    if (in.eepromPath.empty()) return refuse(lang::Tr(kEepromEmpty));
    data.eeprom = LoadDataFile(in.eepromPath, log);
    if (!data.eeprom) return refuse(lang::Tr(kEepromUnreadable));
    if (data.eeprom->size() > kSmallDataLimit) return refuse(lang::Tr(kEepromTooLarge));
  }
  if (in.userDataJob && TakesUserData(flags)) {
    data.userData = LoadDataFile(in.userDataPath, log);
    if (!data.userData) return refuse(lang::Tr(kUserDataUnreadable));
    if (data.userData->size() > kSmallDataLimit) return refuse(lang::Tr(kUserDataTooLarge));
    const std::optional<std::uint16_t> start = UserDataAddress(in.userDataStart);
    if (!start) return refuse(Format(lang::Tr(kUserDataAddress), in.userDataStart.c_str()));
    data.userDataStart = *start;
  }
  // The link is checked only after the files, so file problems are reported first, and only when
  // some data will be sent.
  if ((data.eeprom || data.userData) && !connected) return refuse(lang::Tr(kNotConnected));
  return data;
}

PreparedJob JobRunner::Refuse(std::initializer_list<std::string_view> lines) {
  PreparedJob refused;
  for (const std::string_view line : lines) {
    refused.log.emplace_back(line);
    m_programmer.Log().Message(line);
  }
  return refused;
}

PreparedJob JobRunner::ProgramJob(const chips::ChipFlags& flags, const JobInputs& in, int offlineMode) {
  // Checked before saving ConfigList, so a refused request leaves the setting untouched.
  if (m_running.load()) return Refuse({lang::Tr(kJobBusy)});
  if (m_writeSetting) m_writeSetting("ConfigList", ConfigListText(in.charger));
  std::string refusal;
  const std::optional<RidingData> riding =
      ReadRidingData(flags, in, m_programmer.Log(), m_programmer.State().connected != 0, refusal);
  if (!riding) {
    PreparedJob refused;
    // ReadRidingData already logged the reason, so it only goes into the returned log.
    refused.log.push_back(refusal);
    return refused;
  }
  return ProgramJob(flags, in, image::LoadFirmwareFile(in.firmwarePath), *riding, offlineMode);
}

PreparedJob JobRunner::ProgramJob(const chips::ChipFlags& flags, const JobInputs& in,
                                  const image::FirmwareFile& firmware, const RidingData& riding, int offlineMode) {
  link::Logger& log = m_programmer.Log();
  link::LinkState& state = m_programmer.State();
  link::UiPort& port = log.Port();
  // Disabled buttons are not the only way in (offline pages, the command line, a queued click):
  // a second job would overwrite the staging buffer the running one is sending into.
  if (m_running.load()) return Refuse({lang::Tr(kJobBusy)});
  // Reaps a finished thread; assigning a new one to a still-joinable std::thread would call
  // std::terminate.
  Join();

  const std::optional<std::vector<std::uint8_t>>& eeprom = riding.eeprom;
  const std::optional<std::vector<std::uint8_t>>& userData = riding.userData;
  const std::uint16_t userDataStart = riding.userDataStart;

  state.progressSteps = true;
  port.SetProgress(0);
  log.Message(kSeparator);

  // PrepareJob writes into m_ws and m_jobImage, which no thread is using now, since m_running was
  // false and the last thread was joined.
  PreparedJob job = PrepareJob(flags, in, firmware, state.hwVersionSeen, *m_ws, *m_jobImage, m_writeSetting);
  job.mode = offlineMode;
  for (const std::string& line : job.log) log.Message(line);
  if (job.warning) port.ShowMessage(*job.warning, lang::Tr("警告!"));
  if (!job.ok) {
    // Nothing has been sent: the data do not go without their job, and the log says so.
    if (eeprom || userData) {
      // Both files present gives kNeitherSent, only EEPROM kEepromNotSent, only factory
      // information kUserDataNotSent.
      log.Message(lang::Tr(eeprom && userData ? kNeitherSent : eeprom ? kEepromNotSent : kUserDataNotSent));
    }
    return job;
  }

  // Copied into the link state before the thread starts, so the transfer reads this job's values
  // through s.
  state.freqIndex = job.freqIndex;
  state.jobWord2010 = job.jobWord2010;
  state.jobWord800C = job.jobWord800C;
  port.SetCaption(link::Control::MainChecksum, Format("CKSUM: 0x%04x", job.shownChecksum));

  TransferContext ctx;
  ctx.mode = offlineMode;
  // Set before the thread exists so requests in between are refused; the thread clears it last,
  // after m_outcome, so LastOutcome read once Running() is false belongs to this job.
  m_running = true;
  port.EnableControl(link::Control::IspConnect, false);
  port.EnableControl(link::Control::IspProgram, false);
  // job, ctx and the two optionals are captured by copy, so the thread does not depend on the
  // caller's riding data or on the returned job.
  m_thread = std::thread([this, job, ctx, eeprom, userData, userDataStart] {
#ifdef __linux__
    // The pieces' pauses are the programmer's pace: wake on time, not up to 50 us late each.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
#endif
    link::Zodad& zodad = m_programmer.Library();
    link::LinkState& s = m_programmer.State();
    link::Logger& l = m_programmer.Log();
    // The riding-along data go first, whole, so their staging writes never mix with the image's.
    TransferOutcome outcome = TransferOutcome::Sent;
    const char* failed = nullptr;
    // A failed EEPROM send skips the factory information and the image; a failed
    // factory-information send skips the image.
    if (eeprom && (outcome = SendEeprom(*eeprom, zodad, s, l)) != TransferOutcome::Sent) failed = lang::Tr(kEepromFailed);
    if (failed == nullptr && userData &&
        (outcome = SendUserData(*userData, userDataStart, zodad, s, l)) != TransferOutcome::Sent) {
      failed = lang::Tr(kUserDataFailed);
    }
    if (failed == nullptr) {
      outcome = RunTransfer(job, ctx, zodad, s, l, m_pacing);
    } else {
      l.FromThread(failed);
      // After a failed riding-data send this thread turns the connect and program buttons back on
      // itself.
      l.Port().EnableControl(ctx.connectButton, true);
      l.Port().EnableControl(ctx.programButton, true);
    }
    m_outcome = outcome;
    m_running = false;
  });
  return job;
}

// The target passes through unchecked for S5V2 chips; every other chip gets 1.
int OfflineMode(const chips::ChipFlags& flags, int target) { return IsS5v2(flags) ? target : 1; }

bool TakesTarget(const chips::ChipFlags& flags) { return IsS5v2(flags); }

// Goes through the short ProgramJob, so ConfigList is saved and the riding data are read as for
// any request.
PreparedJob JobRunner::OfflineJob(const chips::ChipFlags& flags, const JobInputs& in, int target) {
  return ProgramJob(flags, in, OfflineMode(flags, target));
}

}  // namespace torvex::jobs
