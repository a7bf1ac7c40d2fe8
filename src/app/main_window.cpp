/*
 * Builds and runs the main window and carries work between worker threads and the GUI thread.
 * Worker code reaches the window through Port, a link::UiPort: log lines are batched into
 * LogWidget::Apply, other requests queue behind the lines before them, and messages run
 * synchronously through SendFromAnyThread, Dispatch and the m_handlers table. StationView relays
 * the station's chip events through the same queue, so a verdict follows the log lines that
 * preceded it. The constructor wires the port, logger, programmer, settings and station in that
 * order, then sets the language, builds widgets and menus, restores state in StartUp and opens the
 * records store. Destruction closes the GUI call channel first so that blocked workers let go
 * before the station is stopped.
 */
#include "app/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <limits>
#include <filesystem>
#include <mutex>

#include "app/device_watch.h"
#include "app/log_widget.h"
#include "app/stats_dialog.h"
#include "chips/catalog.h"
#include "chips/decode.h"
#include "chips/selection.h"
#include "image/digest.h"
#include "image/hex_reader.h"
#include "jobs/prepare.h"
#include "lang/lang.h"
#include "pages/config_list_page.h"
#include "link/chip_test.h"
#include "pages/boot_page.h"
#include "pages/fuse_page.h"
#include "pages/init_config_page.h"
#include "pages/isp_page.h"
#include "pages/offline_pages.h"
#include "pages/qc_pages.h"
#include "pages/recent_combo.h"
#include "pages/settings_page.h"
#include "pages/ui_text.h"

namespace torvex::app {
namespace {

using namespace link::msg;
using ui::Text;

// Window-own message numbers above kUser; Dispatch looks them up in m_handlers alongside the
// link's messages, and pages raise them through Dispatch.
constexpr int kMsgDecode = kUser + 103;
constexpr int kMsgProgram = kUser + 104;
constexpr int kMsgOffline = kUser + 107;
constexpr int kMsgEeVoltage = kUser + 109;
constexpr int kMsgChipTest = kUser + 111;
constexpr int kMsgReadStatistics = kUser + 113;
constexpr int kMsgNothing = kUser + 115;
constexpr int kMsgEepromRead = kUser + 120;
constexpr int kMsgReset = kUser + 200;

// How long the QC page shows a pass or fail face before m_resultTimer puts it back to neutral.
constexpr int kResultShownMs = 2000;
// Key in the TORVEX section naming the production-records store; an empty value means
// records::DefaultStorePath in Statistics.
constexpr char kRecordsKey[] = "RecordsPath";
// Relative to the directory of the default firmware; see TesterFirmwarePath.
constexpr char kTesterFirmware[] = "FirmWare/QC-K2E8.bin";  // the tester firmware of model index 0
// StartUp drops the Device entry with this menu id when IN is 0 or custom naming is on; custom
// naming always keeps the entry at kS5v2InPosition.
constexpr int kS5v2InMenuId = 32800;
constexpr int kS5v2InPosition = 34;
constexpr char kTitle[] = "TORVEX(R0716-1.32)";
// Contains "*.hex", so the open dialog's default suffix for it is HEX.
constexpr char kFileFilter[] = "(*.bin;*.hex;*.HEX) (*.bin *.hex *.HEX)";
// Text::N sources stay Chinese here and are translated when logged, through Line or ui::Translate,
// so a language switch affects the next use.
constexpr const char* kOfflineHint = Text::N("1.通过对话框打开需要脱机烧录的以.hex为结尾的MCU程序;\r\n\t"
                                             "2.请点击脱机烧录按钮，等待脱机烧录成功; \r\n\t3.可以脱机烧录了");
constexpr const char* kFirmwareHint = Text::N("1.通过对话框打开需要更新以.bin为结尾的固件;\r\n\t"
                                              "2.请点击使能固件更新按钮，等待LCD显示Bootloader Run字符;\r\n\t"
                                              "3.请点击更新固件按钮，等待固件更新成功 ");
constexpr const char* kBanner = Text::N("TORVEX V0.015-10.28 Start\r\n\t1.确认电脑与烧录器通过USB线连接\r\n\t"
                                        "2.点击烧录器连接按键\r\n\t3.打开烧录文件\r\n\t"
                                        "4.选定校准频率值和UART工作波特率\r\n\t5.开始烧录\r\n");

// Page widgets beyond the seven normal pages.
constexpr int kWidgetOfflineS5v2 = 7;     // CmySTPG_S5V2
// Indices into m_pageWidgets after the kNormalPages page slots; the three QC widgets must stay
// consecutive, since OnTabChanged adds the QC tab index to kWidgetQcTest.
constexpr int kWidgetOfflineS5v2Out = 8;  // CmySTPGS5V2_OUT
constexpr int kWidgetQcTest = 9;
constexpr int kWidgetQcTestConfig = 10;
constexpr int kWidgetQcComm = 11;

// Indexed by page number; SetupTabs adds a tab with the caption of each page it shows.
const char* const kNormalTabs[kNormalPages] = {Text::N("烧录"),     Text::N("配置字"),   Text::N("脱机烧录"),
                                               Text::N("固件更新"), Text::N("通用设置"), Text::N("出厂配置"),
                                               Text::N("配置字列表")};
const char* const kQcTabs[] = {Text::N("QC首测"), Text::N("QC设置"), Text::N("QCLog")};
// The Device entries that share a selection slot; their check marks follow DEVICE.
const char* const kSharedSlotModels[] = {"N3W14", "N3W14E", "N3W14V2", "N3W14V20", "Q4T69", "Q4T69B", "Q4T82", "Q4T82C"};

// Uses the view's length, so views that are not null-terminated convert correctly.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A Chinese source (the window's or the core's) in the current language, as a log line.
std::string Line(const char* source) { return ui::Translate(source).toStdString(); }

}  // namespace

// The window as worker code sees it: every call is carried to the GUI thread.
class MainWindow::Port final : public link::UiPort {
 public:
  explicit Port(MainWindow& w) : m_w(w) {}

  // Log lines are gathered and shown a batch at a time, so a worker's burst of lines costs the
  // window a few screenfuls instead of one update per line. Everything else a worker asks of the
  // window queues behind the lines before it, so the order it was asked in holds.
  void AppendLog(std::string_view line) override { Queue({false, std::string(line), {}}); }
  // Replacements travel in the same queue as lines, so a replacement never overtakes a line logged
  // before it.
  void ReplaceLog(std::string_view text) override { Queue({true, std::string(text), {}}); }
  void SetProgress(int position) override {
    Post([w = &m_w, position] { w->m_progress->setValue(position); });
  }
  void EnableControl(link::Control control, bool enabled) override {
    Post([w = &m_w, control, enabled] {
      // While a chip is in flight its buttons come back with its verdict, not with a step.
      const bool jobButton = control == link::Control::IspConnect || control == link::Control::IspProgram;
      // The station's chip-in-flight state wins over a worker's re-enable: the buttons stay off
      // until ShowVerdict, OnRecordFailed or AskDamaged brings them back.
      if (enabled && jobButton && w->ChipInFlight()) return;
      if (QWidget* c = w->ControlWidget(control)) c->setEnabled(enabled);
    });
  }
  void SetCaption(link::Control control, std::string_view caption) override {
    Post([w = &m_w, control, s = std::string(caption)] {
      // The core's captions are Chinese sources: shown in the current language, and again after a switch.
      QWidget* c = w->ControlWidget(control);
      // Only buttons and labels take a caption; any other control, such as the link icon, ignores
      // the request.
      if (qobject_cast<QPushButton*>(c) != nullptr || qobject_cast<QLabel*>(c) != nullptr) ui::SetCaption(c, s);
    });
  }
  std::intptr_t SendMessage(int message, std::intptr_t wParam, std::intptr_t lParam) override {
    // The worker waits until the handler has run on the GUI thread; once the window is closing it
    // gets 0 instead.
    return static_cast<std::intptr_t>(m_w.SendFromAnyThread(message, wParam, lParam));
  }
  void Beep(link::BeepKind kind) override {
    Post([w = &m_w, kind] { w->Beep(kind == link::BeepKind::Error); });
  }
  void ShowMessage(std::string_view text, std::string_view caption) override {
    // The worker waits until the user dismisses the box; which button was pressed is not passed
    // back.
    m_w.m_gui.Blocking([w = &m_w, t = std::string(text), c = std::string(caption)] {
      w->m_dialogs->Message(w, ui::Translate(t), ui::Translate(c), BoxIcon::Question, BoxButtons::YesNo);
      return 0LL;
    });
  }

  // Work for the GUI thread, after the lines queued before it.
  void Post(std::function<void()> work) { Queue({false, {}, std::move(work)}); }

 private:
  // One queued entry: a log line (replace says whether it replaces the whole text) or, when `work`
  // is set, GUI work whose text is unused.
  struct Item {
    bool replace = false;
    std::string text;
    std::function<void()> work;  // set: not a line
  };
  // Lines a pass of the event loop shows at most; the rest waits for the next pass.
  static constexpr std::size_t kLinesPerPass = 200;

  void Queue(Item item) {
    if (m_w.m_gui.OnGuiThread()) {
      // A call on the GUI thread first shows everything workers queued, so its own line or work
      // never overtakes theirs.
      Flush(std::numeric_limits<std::size_t>::max());  // what workers queued first
      Run({std::move(item)});
      return;
    }
    bool schedule = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Only the push that finds the queue empty schedules a Flush; later pushes are taken by that
      // Flush or by its follow-up timer. Example: 500 worker lines schedule one Flush, which shows
      // 200, then 200 and 100 in two timer passes.
      schedule = m_pending.empty();
      m_pending.push_back(std::move(item));
    }
    if (schedule) m_w.m_gui.Post([this] { Flush(kLinesPerPass); });
  }
  void Flush(std::size_t budget) {
    std::vector<Item> items;
    bool more = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      std::size_t lines = 0;
      while (!m_pending.empty() && lines < budget) {
        // Work items do not use up the line budget, so they always leave together with the lines
        // around them.
        if (!m_pending.front().work) ++lines;
        items.push_back(std::move(m_pending.front()));
        m_pending.pop_front();
      }
      more = !m_pending.empty();
    }
    Run(std::move(items));
    // The rest in a later pass of the event loop (a timer, not a posted call, which the same
    // pass would run too), so the window answers in between.
    if (more) QTimer::singleShot(1, &m_w, [this] { Flush(kLinesPerPass); });
  }
  void Run(std::vector<Item> items) {
    std::vector<LogWidget::Entry> lines;
    for (Item& item : items) {
      if (!item.work) {
        lines.push_back({item.replace, std::move(item.text)});
        continue;
      }
      // Lines queued before a work item are on screen before it runs; std::exchange leaves `lines`
      // empty for the next group.
      if (!lines.empty()) m_w.m_log->Apply(std::exchange(lines, {}));
      item.work();
    }
    if (!lines.empty()) m_w.m_log->Apply(lines);
  }

  MainWindow& m_w;
  std::mutex m_mutex;
  std::deque<Item> m_pending;
};

// The station's events, carried to the GUI thread. A verdict is shown only once it is recorded:
// the station calls here after its record is durable.
class MainWindow::StationView final : public station::Listener {
 public:
  explicit StationView(MainWindow& w) : m_w(w) {}

  void OnRecordFailed(int chip, const std::string& error) override {
    // Through the port, so the failure box comes after the chip's earlier log lines.
    m_w.m_port->Post([w = &m_w, chip, error] {
      w->RecordsFailed(error, true);
      // Chip 0 leaves the job buttons as they are; any other chip gets them back here, since no
      // verdict follows a record that could not be written.
      if (chip != 0) w->EnableJobButtons(true);
      ++w->m_chipsEnded;
    });
  }
  void OnJobStarted(int, const jobs::PreparedJob& job) override {
    // The fuse page shows the decode the job was prepared from.
    m_w.m_port->Post([w = &m_w, decoded = job.decoded] { w->m_fuse->Apply(decoded); });
  }
  void OnVerdict(const station::ChipOutcome& outcome) override {
    m_w.m_port->Post([w = &m_w, outcome] { w->ShowVerdict(outcome); });
  }
  void OnChipTest(const station::ChipTestOutcome& outcome) override {
    m_w.m_port->Post([w = &m_w, outcome] { w->ShowChipTest(outcome); });
  }
  bool AcceptDamaged(const std::vector<image::DamagedRecord>& damaged) override {
    // The station thread waits for the user's answer; a closing window gives 0, which declines the
    // damaged file.
    return m_w.m_gui.Blocking([w = &m_w, damaged] { return w->AskDamaged(damaged) ? 1LL : 0LL; }) != 0;
  }

 private:
  MainWindow& m_w;
};

QWidget* MainWindow::ControlWidget(link::Control control) const {
  switch (control) {
    case link::Control::IspConnect: return m_isp->connectButton();
    case link::Control::IspProgram: return m_isp->programButton();
    case link::Control::IspLinkIcon: return m_isp->linkIcon();
    case link::Control::MainChecksum: return m_checksum;
    case link::Control::BootEnable: return m_boot->enableButton();
    case link::Control::BootStart: return m_boot->startButton();
  }
  // Reached only for a value outside the switch; callers treat the null result as "no control".
  return nullptr;
}

MainWindow::MainWindow(Options options)
    : m_options(std::move(options)), m_dialogs(m_options.dialogs) {
  // The port comes first because the logger writes through it, and the library is moved out of the
  // options before the programmer takes a reference to it.
  m_port = std::make_unique<Port>(*this);
  m_logger = std::make_unique<link::Logger>(*m_port, m_options.logFile);
  m_library = std::move(m_options.library);
  m_programmer = std::make_unique<link::Programmer>(*m_library, *m_logger, m_options.pacing);
  // A settings write that fails is logged and also reported in a warning box, posted so that it
  // never opens inside the failing write.
  m_settings = std::make_unique<jobs::SettingsFile>(m_options.settingsPath, [this](std::string_view line) {
    m_logger->Message(line);
    // A setting that could not be saved is lost at the next start: the user is told at once.
    m_port->Post([this, text = std::string(line)] {
      m_dialogs->Message(this, Q(text), Text::tr("警告!"), BoxIcon::Warning, BoxButtons::Ok);
    });
  });
  station::Options stationOptions;
  stationOptions.pacing = m_options.transferPacing;
  // The chip runs on the station's thread; the settings file is the GUI thread's.
  stationOptions.writeSetting = [this](std::string_view key, std::string_view value) {
    m_gui.Blocking([this, k = std::string(key), v = std::string(value)] {
      m_settings->WriteString("TORVEX", k, v);
      return 0LL;
    });
  };
  m_view = std::make_unique<StationView>(*this);
  m_station = std::make_unique<station::Station>(*m_programmer, records::Recorder(), std::move(stationOptions));
  // The listener is set before anything can start a chip, so no station event is missed.
  m_station->SetListener(m_view.get());

  // Message number to handler; Dispatch returns 0 for a number not listed here.
  m_handlers = {
      {kConnectToggle, [this](auto w, auto l) { return OnConnectToggle(w, l); }},
      {kFwMode, [this](auto w, auto l) { return OnFwMode(w, l); }},
      {kFwUpdate, [this](auto w, auto l) { return OnFwUpdate(w, l); }},
      {kMsgDecode, [this](auto w, auto l) { return OnDecodeConfig(w, l); }},
      {kMsgProgram, [this](auto w, auto l) { return OnProgramJob(w, l); }},
      // The faces show the chip's verdict (ShowVerdict), once it is recorded; the programmer's
      // pass and fail packets, and a transfer's end, are only steps on the way to it.
      {kFail, [](auto, auto) { return 0LL; }},
      {kPass, [](auto, auto) { return 0LL; }},
      {kMsgOffline, [this](auto w, auto l) { return OnOfflineJob(w, l); }},
      {kJobDone, [this](auto w, auto l) { return OnJobDone(w, l); }},
      {kMsgEeVoltage, [this](auto w, auto l) { return OnEeVoltage(w, l); }},
      {kDetectResult, [this](auto w, auto l) { return OnDetectResult(w, l); }},
      {kMsgChipTest, [this](auto w, auto l) { return OnChipTest(w, l); }},
      {kTestResult, [this](auto w, auto l) { return OnTestResult(w, l); }},
      {kMsgReadStatistics, [this](auto w, auto l) { return OnReadStatistics(w, l); }},
      {kErrorStatistics, [this](auto w, auto l) { return OnErrorStatistics(w, l); }},
      {kMsgNothing, [](auto, auto) { return 0LL; }},
      {kMsgEepromRead, [this](auto w, auto l) { return OnEepromRead(w, l); }},
      {kMsgReset, [this](auto w, auto l) { return OnResetChip(w, l); }},
  };

  m_resultTimer = new QTimer(this);
  m_resultTimer->setInterval(kResultShownMs);
  connect(m_resultTimer, &QTimer::timeout, this, [this] {
    m_resultTimer->stop();
    m_qcTest->ShowVerdict(pages::Verdict::Neutral);
  });

  // The language chosen last time, before the first text is shown or logged; none is Chinese.
  const std::optional<lang::Language> chosen =
      lang::ParseLanguage(m_settings->ReadString(jobs::kSectionTorvex, lang::kLanguageKey));
  // An absent or unrecognised saved value gives nullopt, which means Chinese.
  UseLanguage(chosen.value_or(lang::Language::Chinese));

  // Widgets come first: BuildMenus marks the current language, the tester firmware provider reads
  // the QC settings page, and StartUp fills the pages and the log.
  BuildWidgets();
  m_programmer->SetTesterFirmwareProvider([this] { return TesterFirmwarePath(); });
  BuildMenus();
  StartUp();
  // Seven tabs side by side and the log beside them, on a 1280x800 screen.
  resize(1100, 640);
  // A store that cannot be opened now is tried again before the first chip, which it stops.
  const std::string where = m_settings->ReadString(jobs::kSectionTorvex, kRecordsKey);
  // The store location is given to the station even when opening fails below, so the station can
  // try it again before the first chip.
  m_station->ReopenRecordsAt(where);
  std::string error;
  // TORVEX.ini is usually readable by every user of the station.
  if (records::CarriesPassword(where)) {
    m_logger->Message(Text::tr("生产记录: RecordsPath 中含有数据库密码，其他用户可以读到；请改用 ~/.pgpass、PGPASSFILE、"
                               "服务文件或 PGPASSWORD 提供密码\n").toStdString());
  }
  records::Recorder& recorder = m_station->Records();
  if (!recorder.Open(where, false, error)) {
    // On failure the station gets an empty, default-constructed recorder in place of the
    // half-opened one.
    recorder = records::Recorder();
    m_logger->Message(Text::tr("生产记录无法打开: %1\n").arg(Q(error)).toStdString());
  } else if (recorder.Interrupted() > 0) {
    m_logger->Message(Text::tr("生产记录: 上次运行有%1个芯片未完成，已标记为中断\n")
                          .arg(recorder.Interrupted()).toStdString());
  }
}

MainWindow::~MainWindow() {
  // The station's thread may be waiting in Blocking; after Close it returns 0 within one 50 ms
  // wait, so Stop can join it.
  m_gui.Close();  // workers blocked on the window give up before they are joined
  // A chip in flight stays in flight in the records: the next start marks it interrupted.
  m_station->Stop();
  // Each of these holds a reference to the next: the station to the programmer, the programmer to
  // the library, so they go in this order.
  m_station.reset();
  m_programmer.reset();
  m_library.reset();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Set already on close, before destruction, so workers stop waiting on a window that is going
  // away.
  m_gui.Close();
  event->accept();
}

long long MainWindow::Dispatch(int message, std::intptr_t wParam, std::intptr_t lParam) {
  const auto it = m_handlers.find(message);
  return it == m_handlers.end() ? 0 : it->second(wParam, lParam);
}

long long MainWindow::SendFromAnyThread(int message, std::intptr_t wParam, std::intptr_t lParam) {
  return m_gui.Blocking([this, message, wParam, lParam] { return Dispatch(message, wParam, lParam); });
}

void MainWindow::BuildWidgets() {
  auto* central = new QWidget(this);
  setCentralWidget(central);

  m_fileGroup = new QGroupBox(central);
  ui::SetCaption(m_fileGroup, Text::N("烧录文件地址"));
  m_fileGroup->setObjectName(QStringLiteral("main1014"));
  m_fileCombo = new QComboBox(m_fileGroup);
  m_fileCombo->setObjectName(QStringLiteral("main1039"));
  // Typed text stays only as edit text and is never added to the list; TakeTypedPath picks it up
  // when a chip is started.
  m_fileCombo->setEditable(true);
  m_fileCombo->setInsertPolicy(QComboBox::NoInsert);
  m_fileCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_fileCombo->setMinimumContentsLength(30);
  m_openButton = new QPushButton(QStringLiteral("..."), m_fileGroup);
  m_openButton->setObjectName(QStringLiteral("main1030"));
  m_checksum = new QLabel(QStringLiteral("CKSUM:"), m_fileGroup);
  m_checksum->setObjectName(QStringLiteral("main1041"));
  // Wide enough for a four-digit checksum, so the file row does not shift when one is shown.
  m_checksum->setMinimumWidth(m_checksum->fontMetrics().horizontalAdvance(QStringLiteral("CKSUM: 0x0000  ")));
  auto* fileRow = new QHBoxLayout(m_fileGroup);
  fileRow->addWidget(m_fileCombo, 1);
  fileRow->addWidget(m_openButton);
  fileRow->addWidget(m_checksum);

  m_tabs = new QTabBar(central);
  m_tabs->setObjectName(QStringLiteral("main1008"));
  m_tabs->setExpanding(false);
  // Every tab in sight at once, never behind scroll arrows or cut short; the captions are kept
  // short enough in either language for the window's default width.
  m_tabs->setUsesScrollButtons(false);
  m_tabs->setElideMode(Qt::ElideNone);
  m_pageStack = new QStackedWidget(central);
  // Pages raise messages through Dispatch on the GUI thread, so the handler has run when the call
  // returns.
  m_isp = new pages::IspPage([this](int message) { return Dispatch(message); });
  m_fuse = new pages::FusePage;
  m_pageWidgets[kPageIsp] = m_isp;
  m_pageWidgets[kPageFuse] = m_fuse;
  // Dispatch runs OnOfflineJob synchronously, which sets m_offlineStarted, so the value returned
  // is the outcome of this very request.
  const pages::OfflineRequest offline = [this](int target) {
    Dispatch(kMsgOffline, target);
    return m_offlineStarted;
  };
  m_offline = new pages::OfflinePage(offline);
  m_offlineS5v2 = new pages::OfflinePageS5v2(offline);
  m_offlineS5v2Out = new pages::OfflinePageS5v2Out(offline);
  m_initConfig = new pages::InitConfigPage(*this);
  m_configList = new pages::ConfigListPage;
  m_boot = new pages::BootPage(*this);
  m_qcTest = new pages::QcTestPage(*this);
  m_qcConfig = new pages::QcConfigPage(*this, *m_qcTest);
  m_qcComm = new pages::QcCommPage(*this);
  auto* settingsPage = new pages::SettingsPage(*this);
  // The pages that take part in Show and Collect; the offline pages are only in m_pageWidgets.
  m_pageObjects = {m_isp, m_fuse, settingsPage, m_initConfig, m_configList, m_boot, m_qcTest, m_qcConfig, m_qcComm};
  m_pageWidgets[kPageOffline] = m_offline;
  m_pageWidgets[kWidgetOfflineS5v2] = m_offlineS5v2;
  m_pageWidgets[kWidgetOfflineS5v2Out] = m_offlineS5v2Out;
  m_pageWidgets[kPageInitConfig] = m_initConfig;
  m_pageWidgets[kPageConfigList] = m_configList;
  m_pageWidgets[kPageBoot] = m_boot;
  m_pageWidgets[kPageSettings] = settingsPage;
  m_pageWidgets[kWidgetQcTest] = m_qcTest;
  m_pageWidgets[kWidgetQcTestConfig] = m_qcConfig;
  m_pageWidgets[kWidgetQcComm] = m_qcComm;
  // Stack order follows m_pageWidgets; ShowPage selects by widget, not by stack index.
  for (QWidget* page : m_pageWidgets) m_pageStack->addWidget(page);

  m_progress = new QProgressBar(central);
  m_progress->setObjectName(QStringLiteral("main1037"));
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);

  m_log = new LogWidget(central);
  // At least 36 'M' widths, so log lines stay readable beside the tabs.
  m_log->setMinimumWidth(m_log->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 36);

  m_deviceLabel = new QLabel(QStringLiteral("  "), central);
  m_deviceLabel->setObjectName(QStringLiteral("main1040"));

  auto* left = new QWidget(central);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->setSpacing(0);
  leftLayout->addWidget(m_tabs);
  leftLayout->addWidget(m_pageStack, 1);
  leftLayout->addSpacing(4);
  leftLayout->addWidget(m_progress);
  auto* split = new QSplitter(Qt::Horizontal, central);
  split->addWidget(left);
  split->addWidget(m_log);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  // Neither side can be dragged shut, and extra width is shared evenly.
  split->setChildrenCollapsible(false);

  auto* layout = new QVBoxLayout(central);
  layout->addWidget(m_fileGroup);
  layout->addWidget(split, 1);
  layout->addWidget(m_deviceLabel);

  connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) { OnTabChanged(tab); });
  connect(m_openButton, &QPushButton::clicked, this, [this] { OnOpenFile(); });
  // `activated` fires only when the user picks an entry, not when the edit text is set.
  connect(m_fileCombo, &QComboBox::activated, this, [this](int index) { OnHistoryChosen(index); });
}

void MainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  m_systemMenu = bar->addMenu(QString());
  ui::SetCaption(m_systemMenu->menuAction(), Text::N("系统(S)"));
  m_soundAction = m_systemMenu->addAction(QString());
  ui::SetCaption(m_soundAction, Text::N("启用声音提示"));
  m_soundAction->setCheckable(true);
  m_soundAction->setChecked(true);
  // Only decides whether Beep sounds; the setting is not saved.
  connect(m_soundAction, &QAction::toggled, this, [this](bool on) { m_soundOn = on; });
  QAction* statistics = m_systemMenu->addAction(QString());
  ui::SetCaption(statistics, Text::N("生产统计"));
  statistics->setObjectName(QStringLiteral("statisticsAction"));
  connect(statistics, &QAction::triggered, this, [this] {
    // The dialog is made the first time it is asked for and refreshed each time it is shown.
    StatsDialog* d = Statistics();
    d->Refresh();
    d->show();
    d->raise();
  });
  QAction* quit = m_systemMenu->addAction(QString());
  ui::SetCaption(quit, Text::N("退出"));
  connect(quit, &QAction::triggered, this, &QWidget::close);

  QAction* help = bar->addAction(QString());
  ui::SetCaption(help, Text::N("帮助"));
  connect(help, &QAction::triggered, this, [] {
    // The guide installed with the tool, or the one beside a build tree's sources.
    const std::filesystem::path exe = jobs::ExecutableDirectory();
    // Looked for next to an installed program, then from a build tree, then beside the program;
    // when none exists, the action does nothing.
    for (const std::filesystem::path& p : {exe / "../share/doc/torvex/user-guide.md", exe / "../../../docs/user-guide.md",
                                           exe / "docs/user-guide.md"}) {
      if (std::filesystem::exists(p)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(p.lexically_normal().string())));
        return;
      }
    }
  });
  // The same three words in either language: whoever cannot read the one finds the other.
  QMenu* language = bar->addMenu(QStringLiteral("Language"));
  language->setObjectName(QStringLiteral("languageMenu"));
  auto* languages = new QActionGroup(language);
  languages->setExclusive(true);
  for (const auto& [choice, name] :
       {std::pair{lang::Language::Chinese, "Chinese"}, std::pair{lang::Language::English, "English"}}) {
    QAction* a = language->addAction(QString::fromLatin1(name));
    a->setObjectName(QStringLiteral("language") + QString::fromLatin1(name));
    a->setCheckable(true);
    // UseLanguage has already run, so the saved language starts checked.
    a->setChecked(choice == lang::CurrentLanguage());
    languages->addAction(a);
    connect(a, &QAction::triggered, this, [this, choice] { SetLanguage(choice); });
    // Indexed by the enum's value; SetLanguage checks the entry for the chosen language from here.
    m_languageActions[static_cast<std::size_t>(choice)] = a;
  }
  QAction* detect = bar->addAction(QString());
  ui::SetCaption(detect, Text::N("自动检测"));
  connect(detect, &QAction::triggered, this, [this] { m_programmer->AutoDetect(); });

  m_deviceMenu = bar->addMenu(QStringLiteral("Device"));
  m_deviceMenu->setObjectName(QStringLiteral("deviceMenu"));
  std::vector<const chips::ChipModel*> entries;
  for (const chips::ChipModel& m : chips::Catalog()) {
    // Models with a negative menuPosition get no Device entry; the rest appear in ascending
    // position.
    if (m.menuPosition >= 0) entries.push_back(&m);
  }
  std::sort(entries.begin(), entries.end(),
            [](const chips::ChipModel* a, const chips::ChipModel* b) { return a->menuPosition < b->menuPosition; });
  for (const chips::ChipModel* m : entries) {
    QAction* a = m_deviceMenu->addAction(Q(m->caption));
    a->setCheckable(true);
    a->setData(m->menuId);
    // Keyed by menu id; StartUp later deletes entries from this map and from the menu together.
    m_deviceActions[m->menuId] = a;
    connect(a, &QAction::triggered, this, [this, id = m->menuId] { SelectChipByMenuId(id); });
  }
  // Check marks are worked out each time the menu opens, from the settings and the current
  // selection flags.
  connect(m_deviceMenu, &QMenu::aboutToShow, this, [this] { UpdateDeviceChecks(); });

  QAction* about = bar->addAction(QString());
  ui::SetCaption(about, Text::N("关于"));
  connect(about, &QAction::triggered, this, [this] { m_dialogs->About(this); });
}

std::vector<std::unique_ptr<QTranslator>> InstallEnglishTranslators() {
  std::vector<std::unique_ptr<QTranslator>> installed;
  auto translator = std::make_unique<QTranslator>();
  // When the resource fails to load, the list stays empty, so the next switch to English tries
  // again.
  if (translator->load(QStringLiteral(":/i18n/torvex_en.qm"))) {
    QCoreApplication::installTranslator(translator.get());
    installed.push_back(std::move(translator));
  }
  return installed;
}

void MainWindow::UseLanguage(lang::Language language) {
  const bool english = language == lang::Language::English;
  if (english && m_translators.empty()) {
    m_translators = InstallEnglishTranslators();
  } else if (!english) {
    // Switching to Chinese removes every installed translator, leaving the untranslated Chinese
    // sources.
    for (const auto& translator : m_translators) QCoreApplication::removeTranslator(translator.get());
    m_translators.clear();
  }
  // Atomic: a chip on the station's thread logs each line whole in one language or the other.
  lang::SetLanguage(language);
}

void MainWindow::SetLanguage(lang::Language language) {
  UseLanguage(language);
  // The choice is saved at once, so it holds at the next start even if the window is killed.
  m_settings->WriteString(jobs::kSectionTorvex, lang::kLanguageKey, lang::LanguageCode(language));
  if (QAction* a = m_languageActions[static_cast<std::size_t>(language)]) a->setChecked(true);
  ui::Retranslate(this);
  for (QWidget* page : m_pageWidgets) {
    // Only pages derived from PageBase retranslate their own content; the offline pages are
    // reached this way through m_pageWidgets.
    if (auto* p = dynamic_cast<pages::PageBase*>(page)) p->Retranslate();
  }
  if (m_stats != nullptr) m_stats->Retranslate();
}

void MainWindow::StartUp() {
  setWindowTitle(QString::fromUtf8(kTitle));
  setWindowIcon(QIcon(QStringLiteral(":/icons/icon128.svg")));
  jobs::SettingsFile& s = *m_settings;

  // Custom chip naming: only the listed Device entries stay, under their display names.
  const int uniqueCode = s.ReadInt(jobs::kSectionGeneral, "UNIQUECODE");
  // Under custom naming the entry goes whatever IN says.
  if (s.ReadInt(jobs::kSectionTorvex, "IN") == 0 || uniqueCode == 1) {
    delete m_deviceActions[kS5v2InMenuId];
    m_deviceActions.erase(kS5v2InMenuId);
  }
  if (uniqueCode == 1) {
    const int count = s.ReadInt(jobs::kSectionGeneral, "CUSTOMCHIPS");
    // Both lists are split to CUSTOMCHIPS entries. Example: two originals and one display name:
    // the first entry is renamed, the second keeps its caption, both stay; originals with an
    // unknown alias, or without a Device entry, are skipped.
    const auto originals = jobs::SplitChipList(s.ReadString(jobs::kSectionGeneral, "ORIGINALCHIP"), count);
    const auto names = jobs::SplitChipList(s.ReadString(jobs::kSectionGeneral, "CORRESPONDCHIP"), count);
    std::vector<int> kept;
    for (std::size_t i = 0; i < originals.size(); ++i) {
      const chips::ChipModel* m = chips::FindByAliasKey(originals[i]);
      if (m == nullptr) continue;
      const auto it = m_deviceActions.find(m->menuId);
      if (it == m_deviceActions.end()) continue;
      // A shorter list of display names has nothing for this entry: its caption stays.
      if (i < names.size()) it->second->setText(Q(names[i]));
      kept.push_back(m->menuId);
    }
    for (auto it = m_deviceActions.begin(); it != m_deviceActions.end();) {
      const chips::ChipModel* m = chips::FindByMenuId(it->first);
      // Every entry not kept is deleted, except one whose model sits at kS5v2InPosition.
      if (std::find(kept.begin(), kept.end(), it->first) == kept.end() && m->menuPosition != kS5v2InPosition) {
        delete it->second;
        it = m_deviceActions.erase(it);
      } else {
        ++it;
      }
    }
  }

  m_qcMode = s.ReadInt(jobs::kSectionTorvex, "QC_IN") != 0;
  // PageIndex decides which normal tabs appear and in what order; QC mode ignores it.
  SetupTabs(s.ReadString(jobs::kSectionTorvex, "PageIndex"));

  // The banner is the log's whole first text.
  const QDateTime now = QDateTime::currentDateTime();
  const QString stamp = QStringLiteral("%1-%2-%3  %4:%5:%6 \r\n")
                            .arg(now.date().year())
                            .arg(now.date().month())
                            .arg(now.date().day())
                            .arg(now.time().hour(), 2, 10, QLatin1Char('0'))
                            .arg(now.time().minute(), 2, 10, QLatin1Char('0'))
                            .arg(now.time().second(), 2, 10, QLatin1Char('0'));
  // Month and day are unpadded, while the time fields are zero-padded to two digits; the stamp
  // ends the banner's first line.
  m_log->ReplaceText((stamp + ui::Translate(kBanner)).toStdString());

  m_programmer->StartUp();
  if (m_options.watchDevices) {
    m_watch = new DeviceWatch([this](const std::string& p) { DeviceArrived(p); },
                              [this](const std::string& p) { DeviceRemoved(p); }, this);
    // Watch failure is logged but not fatal: devices can still be connected by hand.
    if (!m_watch->Start()) m_logger->Message("\r\nERROR: Unable to register device notification.");
  }
  m_progress->setValue(0);
  m_deviceLabel->setText(QStringLiteral("  "));

  // Page defaults, then (after the connect) the restore of file row, UID, frequency, chip and
  // voltage; the core gives both, the selection's log lines wait for their turn.
  std::vector<std::string> selectionLog;
  // Read before PagesAfterStartUp, which may itself write the settings file.
  const bool firstRun = !s.Exists();
  m_pages = jobs::PagesAfterStartUp(m_settings.get(), m_options.firmwareDefault.string(), selectionLog);
  m_firmwarePath = m_pages.inputs.firmwarePath;

  m_programmer->RefreshDeviceCount();
  // The low byte of the device count says whether a programmer is attached; if so, the connect
  // toggle runs at start.
  if ((m_library->GetDeviceCount() & 0xFF) != 0) Dispatch(kConnectToggle);

  m_fileCombo->setEditText(Q(m_firmwarePath));
  // On a first run the history lists are not shown.
  if (!firstRun) FillFileCombo(m_pages.hexHistory);
  for (const std::string& line : selectionLog) m_logger->Message(line);
  // Restored after the connect, so the programmer is told the restored chip.
  if (m_pages.selected != nullptr) m_programmer->SetChipModel(std::string(m_pages.selected->model));
  ShowPages();
  // The tabs were laid out before the chip was restored: an offline tab shown first gets the
  // restored chip's layout (six targets for S5V2), as choosing it in the Device menu would.
  RelayoutOfflineTab();
}

void MainWindow::SetupTabs(const std::string& pageIndex) {
  if (m_qcMode) {
    for (const char* caption : kQcTabs) ui::SetTabCaption(m_tabs, m_tabs->addTab(QString()), caption);
    for (QWidget* w : {static_cast<QWidget*>(m_fileGroup), static_cast<QWidget*>(m_deviceLabel),
                       static_cast<QWidget*>(m_progress)}) {
      // QC mode shows only the three QC tabs: no file row, device label, progress bar or menu bar.
      w->hide();
    }
    menuBar()->hide();
    m_tabs->setMinimumHeight(m_tabs->sizeHint().height());  // as below: the bar is not polished yet
    m_pageStack->setCurrentWidget(m_pageWidgets[kWidgetQcTest]);
    return;
  }
  int firstPage = 0;
  if (pageIndex.empty()) {
    for (int p = 0; p < kNormalPages; ++p) {
      ui::SetTabCaption(m_tabs, m_tabs->addTab(QString()), kNormalTabs[p]);
      m_pageTabIndex[static_cast<std::size_t>(p)] = p;
    }
  } else {
    std::string_view rest(pageIndex);
    int position = 0;
    // Each entry must end in a comma: "0,4,1," gives pages 0, 4 and 1 at tab positions 0 to 2,
    // with page 0 shown first. A last entry without a comma is ignored, and an empty entry stops
    // the list. A page listed twice gets two tabs, and the later position is kept in
    // m_pageTabIndex.
    for (std::size_t comma = rest.find(','); comma != std::string_view::npos && comma > 0; comma = rest.find(',')) {
      const int page = jobs::ParseProfileInt(rest.substr(0, comma));
      rest.remove_prefix(comma + 1);
      // Out-of-range numbers take no tab position.
      if (page < 0 || page >= kNormalPages) continue;
      ui::SetTabCaption(m_tabs, m_tabs->addTab(QString()), kNormalTabs[page]);
      m_pageTabIndex[static_cast<std::size_t>(page)] = position;
      if (position == 0) firstPage = page;
      ++position;
    }
  }
  m_tabs->setCurrentIndex(0);
  // A bare tab bar in a layout gets no height of its own until it is polished.
  m_tabs->setMinimumHeight(m_tabs->sizeHint().height());
  // With a PageIndex that gives no tabs, page 0 is still put on the stack.
  ShowPage(firstPage);
}

void MainWindow::ShowPages() {
  for (pages::PageBase* page : m_pageObjects) page->Show(m_pages);
  m_deviceLabel->setText(Q(m_pages.deviceLabel));
}

void MainWindow::CollectPages() {
  for (const pages::PageBase* page : m_pageObjects) page->Collect(m_pages);
}

const jobs::PagesState& MainWindow::PagesNow() {
  CollectPages();
  return m_pages;
}

void MainWindow::SelectChipByMenuId(int menuId) {
  if (const chips::ChipModel* m = chips::FindByMenuId(menuId)) SelectChip(*m);
}

void MainWindow::SelectChip(const chips::ChipModel& model) {
  // Collected first, so fields the new chip leaves unchanged keep what the user typed.
  CollectPages();  // "unchanged" fields keep what the user set
  std::vector<std::string> log;
  jobs::SelectChip(m_pages, model, m_settings.get(), log);
  if (chips::SelectionFor(model).relayoutOffline) RelayoutOfflineTab();
  // A custom display name is text, never a format.
  for (const std::string& line : log) m_logger->Message(line);
  m_programmer->SetChipModel(std::string(model.model));
  ShowPages();
}

void MainWindow::UpdateDeviceChecks() {
  const std::string device = m_settings->ReadString(jobs::kSectionTorvex, "DEVICE");
  for (const auto& [id, action] : m_deviceActions) {
    const chips::ChipModel* m = chips::FindByMenuId(id);
    const bool shared = std::any_of(std::begin(kSharedSlotModels), std::end(kSharedSlotModels),
                                    [m](const char* s) { return m->model == s; });
    // For the models sharing one selection slot, the check follows the DEVICE caption saved in the
    // settings; the others follow their own selection flag.
    action->setChecked(shared ? device == m->caption : m_pages.flags.IsSet(m->slot));
  }
}

int MainWindow::OfflineVariant() const {
  // When both flags are set, S5V2_IN's page wins.
  if (m_pages.flags.IsSet(chips::FindByModel("S5V2_IN")->slot)) return kWidgetOfflineS5v2;
  if (m_pages.flags.IsSet(chips::FindByModel("S5V2")->slot)) return kWidgetOfflineS5v2Out;
  return kPageOffline;
}

void MainWindow::RelayoutOfflineTab() {
  // Relayouts only when the offline tab exists and is the current one; otherwise the right variant
  // is picked when the tab is next chosen.
  if (m_qcMode || m_pageTabIndex[kPageOffline] < 0 || m_tabs->currentIndex() != m_pageTabIndex[kPageOffline]) return;
  ShowPage(kPageOffline);
}

void MainWindow::ShowPage(int page) {
  m_pageStack->setCurrentWidget(m_pageWidgets[static_cast<std::size_t>(page == kPageOffline ? OfflineVariant() : page)]);
}

QWidget* MainWindow::CurrentPage() const { return m_pageStack->currentWidget(); }

bool MainWindow::OnBootTab() const {
  return m_pageTabIndex[kPageBoot] >= 0 && m_tabs->currentIndex() == m_pageTabIndex[kPageBoot];
}

void MainWindow::OnTabChanged(int tab) {
  // Each tab switch reloads the file row from that tab's saved path and history.
  m_fileCombo->clear();
  if (m_qcMode) {
    // QC tab n shows widget kWidgetQcTest + n; any other index changes nothing.
    if (tab >= 0 && tab < 3) m_pageStack->setCurrentWidget(m_pageWidgets[static_cast<std::size_t>(kWidgetQcTest + tab)]);
    return;
  }
  const auto it = std::find(m_pageTabIndex.begin(), m_pageTabIndex.end(), tab);
  // A tab index that belongs to no page changes nothing more than the cleared file row.
  if (it == m_pageTabIndex.end()) return;
  const int page = static_cast<int>(it - m_pageTabIndex.begin());
  ShowPage(page);

  const bool boot = page == kPageBoot;
  // The boot tab works with .bin firmware, every other tab with .hex, each with its own saved path
  // and history.
  m_firmwarePath = m_settings->ReadString(jobs::kSectionTorvex, boot ? "FileOpenPath_bin" : "FileOpenPath");
  m_fileCombo->setEditText(Q(m_firmwarePath));
  FillFileCombo(boot ? m_pages.binHistory : m_pages.hexHistory);

  switch (page) {
    case kPageFuse: Dispatch(kMsgDecode); break;
    case kPageOffline: m_logger->Message(Line(kOfflineHint)); break;
    case kPageBoot:
    // The settings page logs the same hint as the boot tab.
    case kPageSettings: m_logger->Message(Line(kFirmwareHint)); break;
    default: break;
  }
}

void MainWindow::FillFileCombo(const std::vector<std::string>& history) {
  pages::FillRecentCombo(m_fileCombo, history);
}

void MainWindow::OnOpenFile() {
  const QString chosen = m_dialogs->OpenFile(this, Q(m_firmwarePath), QString::fromUtf8(kFileFilter));
  if (!chosen.isEmpty()) OpenFileChosen(chosen);
}

void MainWindow::OpenFileChosen(const QString& qpath) {
  const std::string path = qpath.toStdString();
  const bool bin = image::IsContainerPath(path);
  const bool boot = OnBootTab();
  // The file type must match the tab: a .hex chosen on the boot tab, or a .bin anywhere else, is
  // refused with a box, and nothing is saved.
  if (bin != boot) {
    m_dialogs->Message(this, boot ? Text::tr("请选择.bin文件") : Text::tr("请选择.hex文件"), QString::fromUtf8(kTitle),
                       BoxIcon::Information, BoxButtons::Ok);
    return;
  }
  m_firmwarePath = path;
  m_settings->WriteString(jobs::kSectionTorvex, bin ? "FileOpenPath_bin" : "FileOpenPath", path);
  std::vector<std::string>& history = bin ? m_pages.binHistory : m_pages.hexHistory;
  // The path is entered at the front of the matching recent list, which is then shown and saved.
  jobs::EnterRecent(history, path);
  FillFileCombo(history);
  m_fileCombo->setEditText(qpath);
  SaveHistory(bin);
}

void MainWindow::SaveHistory(bool bin) {
  m_settings->SavePathList(bin ? jobs::PathList::Bin : jobs::PathList::Hex, bin ? m_pages.binHistory : m_pages.hexHistory);
}

void MainWindow::OnHistoryChosen(int index) {
  const bool bin = OnBootTab();
  std::vector<std::string>& history = bin ? m_pages.binHistory : m_pages.hexHistory;
  if (index < 0 || index >= static_cast<int>(history.size())) return;
  const std::string chosen = history[static_cast<std::size_t>(index)];
  // The chosen entry moves to the front: picking index 2 from [a, b, c] gives [c, a, b].
  history.erase(history.begin() + index);
  history.insert(history.begin(), chosen);
  FillFileCombo(history);
  m_firmwarePath = chosen;
  SaveHistory(bin);
  m_settings->WriteString(jobs::kSectionTorvex, bin ? "FileOpenPath_bin" : "FileOpenPath", chosen);
}

bool MainWindow::Message(const QString& text, const QString& caption, pages::Ask icon, bool yesNo) {
  const BoxIcon box = icon == pages::Ask::Warning    ? BoxIcon::Warning
                      : icon == pages::Ask::Question ? BoxIcon::Question
                      : icon == pages::Ask::Critical ? BoxIcon::Critical
                                                     : BoxIcon::Information;
  return m_dialogs->Message(this, text, caption, box, yesNo ? BoxButtons::YesNo : BoxButtons::Ok);
}

QString MainWindow::OpenFile(const QString& initialPath, const QString& filter) {
  return m_dialogs->OpenFile(this, initialPath, filter);
}

void MainWindow::Beep(bool error) {
  (void)error;
  if (m_soundOn) QApplication::beep();
}

void MainWindow::DeviceArrived(const std::string& path) { m_programmer->OnDeviceArrival(path); }
void MainWindow::DeviceRemoved(const std::string& path) { m_programmer->OnDeviceRemoval(path); }

long long MainWindow::OnConnectToggle(std::intptr_t, std::intptr_t) {
  m_programmer->ConnectToggle();
  return 0;
}

long long MainWindow::OnFwMode(std::intptr_t, std::intptr_t) {
  m_programmer->FwMode();
  return 0;
}

long long MainWindow::OnFwUpdate(std::intptr_t, std::intptr_t) {
  m_programmer->FwUpdate(m_firmwarePath);
  return 0;
}

long long MainWindow::OnDecodeConfig(std::intptr_t, std::intptr_t) {
  // Decodes using the current selection flags and file row path; its log lines are written before
  // the fuse page shows the result.
  const chips::DecodeRun run = chips::OnDecodeConfig(m_pages.flags, m_firmwarePath, *m_decodeWs);
  for (const std::string& line : run.output.log) m_logger->Message(line);
  m_fuse->Apply(run.output);
  return 0;
}

long long MainWindow::OnProgramJob(std::intptr_t, std::intptr_t) {
  StartChip(false, 0);
  return 0;
}

bool MainWindow::ChipInFlight() const { return m_station && m_station->Busy(); }

bool MainWindow::TakeTypedPath() {
  const QString typed = m_fileCombo->currentText().trimmed();
  // Nothing typed, or the path already taken, needs no check.
  if (typed.isEmpty() || typed.toStdString() == m_firmwarePath) return true;
  if (!QFileInfo(typed).isFile()) {
    const QString text = Text::tr("文件不存在: %1").arg(typed);
    m_logger->Message(text.toStdString() + "\n");
    m_dialogs->Message(this, text, QString::fromUtf8(kTitle), BoxIcon::Warning, BoxButtons::Ok);
    return false;
  }
  OpenFileChosen(typed);
  // OpenFileChosen may still refuse the file for its type; comparing with m_firmwarePath tells
  // whether it was taken.
  return typed.toStdString() == m_firmwarePath;
}

void MainWindow::EnableJobButtons(bool enabled) {
  // "烧录" needs a link; a verdict that came with the link going down leaves it off.
  m_isp->programButton()->setEnabled(enabled && m_programmer->State().connected.load() != 0);
  m_isp->connectButton()->setEnabled(enabled);
  if (enabled) {
    m_offline->EnableButtons();
    m_offlineS5v2->EnableButtons();
  }
}

bool MainWindow::StartChip(bool offline, int target) {
  CollectPages();
  const auto refuse = [this] {
    // Saved on every programming request, refused or not.
    m_settings->WriteString(jobs::kSectionTorvex, "ConfigList", jobs::ConfigListText(m_pages.inputs.charger));
    return false;
  };
  // One chip in flight: a press before its verdict is refused, never a second job.
  if (m_station->Busy()) {
    m_logger->Message(Line(jobs::kJobBusy));
    return refuse();
  }
  if (!TakeTypedPath()) return refuse();
  station::ChipRequest request{m_pages.flags, m_pages.inputs, offline, target};
  request.inputs.firmwarePath = m_firmwarePath;
  // Buttons go off before Start; they come back either at once on failure, or later with the
  // verdict, a record failure or a declined damaged file.
  EnableJobButtons(false);
  m_isp->ClearFace();
  m_progress->setValue(0);
  if (!m_station->Start(std::move(request))) {
    EnableJobButtons(true);
    return refuse();
  }
  return true;
}

bool MainWindow::AskDamaged(const std::vector<image::DamagedRecord>& damaged) {
  // A damaged record goes into an OTP chip for good: the user decides, knowing which ones.
  QString text = Text::tr("固件文件有%1条记录损坏(校验和错误、非十六进制字符、记录类型或地址无效):\n").arg(damaged.size());
  constexpr std::size_t kShown = 5;
  // At most five damaged records are listed: with seven, five lines are followed by an ellipsis,
  // and all seven are logged only if the user declines.
  for (std::size_t i = 0; i < std::min(damaged.size(), kShown); ++i) text += Q(damaged[i].text) + QLatin1Char('\n');
  if (damaged.size() > kShown) text += QStringLiteral("……\n");
  text += Text::tr("\n仍要按读到的内容烧录吗?");
  if (m_dialogs->Message(this, text, Text::tr("警告!"), BoxIcon::Warning, BoxButtons::YesNo)) return true;
  for (const image::DamagedRecord& r : damaged) m_logger->Message(r.text);
  m_logger->Message(Text::tr("固件文件有%1条记录损坏，烧录已取消!").arg(damaged.size()).toStdString());
  EnableJobButtons(true);
  // A declined file ends the chip here: the buttons come back and the chip is counted as ended.
  ++m_chipsEnded;
  return false;
}

void MainWindow::ShowVerdict(const station::ChipOutcome& outcome) {
  // An unrecorded result still gets its face; the box says that only the record is missing.
  if (!outcome.recorded) RecordsFailed(outcome.recordError, false);
  // A refused job never reached the programmer: no face for a chip that was not touched.
  if (outcome.verdict != station::Verdict::JobRefused) m_isp->SetFace(outcome.verdict == station::Verdict::Ok);
  EnableJobButtons(true);
  if (m_stats != nullptr) m_stats->Refresh();
  ++m_chipsEnded;
}

void MainWindow::RecordsFailed(const std::string& error, bool chipLeftAlone) {
  // The wording depends on whether the chip was left unprogrammed or its result was only not
  // recorded.
  const QString text = chipLeftAlone ? Text::tr("生产记录无法写入(%1)，芯片未烧录!").arg(Q(error))
                                     : Text::tr("生产记录无法写入(%1)，该芯片的结果未记录!").arg(Q(error));
  m_logger->Message(text.toStdString() + "\n");
  m_dialogs->Message(this, text, QString::fromUtf8(kTitle), BoxIcon::Warning, BoxButtons::Ok);
}

StatsDialog* MainWindow::Statistics() {
  if (m_stats == nullptr) {
    const std::string where = m_settings->ReadString(jobs::kSectionTorvex, kRecordsKey);
    // The records location is read once, when the dialog is first made.
    m_stats = new StatsDialog(where.empty() ? records::DefaultStorePath() : where, this);
  }
  return m_stats;
}

long long MainWindow::OnOfflineJob(std::intptr_t target, std::intptr_t) {
  // Stored for the offline pages' request callback, which reads it right after Dispatch returns.
  m_offlineStarted = StartChip(true, static_cast<int>(target));
  return 0;
}

long long MainWindow::OnJobDone(std::intptr_t, std::intptr_t) {
  // Sent after every packet; while a chip is in flight its buttons wait for its verdict.
  if (!ChipInFlight()) {
    m_offline->EnableButtons();
    m_offlineS5v2->EnableButtons();
    m_isp->programButton()->setEnabled(true);
    m_isp->connectButton()->setEnabled(true);
  }
  m_boot->startButton()->setEnabled(false);
  return 0;
}

long long MainWindow::OnEeVoltage(std::intptr_t sequence, std::intptr_t millivolts) {
  m_programmer->EeVoltage(static_cast<int>(sequence), static_cast<int>(millivolts));
  return 0;
}

long long MainWindow::OnDetectResult(std::intptr_t, std::intptr_t) {
  const link::DetectResult d = m_programmer->State().Detect();
  // A result with anything in the first two entries is ignored; with only zeros, no chip was
  // found.
  if (d[0] != 0 || d[1] != 0) return 0;
  if (d[2] == 0 && d[3] == 0) {
    m_logger->Message(Line(link::kNoChipText) + "\n");
    return 0;
  }
  // The two entries form the detected code, high byte first: 0x12 and 0x34 give 0x1234; a code not
  // in the catalog selects nothing.
  const auto code = static_cast<std::uint16_t>((d[2] & 0xFF) << 8 | (d[3] & 0xFF));
  if (const chips::ChipModel* m = chips::FindByDetectedCode(code)) SelectChip(*m);
  return 0;
}

long long MainWindow::OnChipTest(std::intptr_t, std::intptr_t) {
  auto refuse = [this](const char* source) {
    const QString text = ui::Translate(source);
    m_logger->Message(text.toStdString());
    m_dialogs->Message(this, text + QLatin1Char('!'), QString::fromUtf8(kTitle), BoxIcon::Warning,
                       BoxButtons::Ok);
  };
  // Both the checksum and, when version checking is on, the version must be filled in before a
  // test is started.
  if (m_qcConfig->checksumEdit()->text().isEmpty()) {
    refuse(Text::N("请在设置页面输入校验码"));
    return 0;
  }
  if (m_qcConfig->Expectation().checkVersion && m_qcConfig->versionEdit()->text().isEmpty()) {
    refuse(Text::N("请在设置页面输入固件版本号"));
    return 0;
  }
  m_station->StartChipTest(m_qcConfig->Expectation());
  return 0;
}

long long MainWindow::OnReadStatistics(std::intptr_t, std::intptr_t) {
  // Any non-zero result means the tester could not be reached; the core has already logged it.
  if (m_programmer->ReadStatistics() != 0) TesterUnreachable();
  return 0;
}

// The programmer core has logged it; the station's operator also gets a box.
void MainWindow::TesterUnreachable() {
  m_dialogs->Message(this, ui::Translate(link::kNoTesterText), QString::fromUtf8(kTitle), BoxIcon::Warning,
                     BoxButtons::Ok);
}

// The tester's result is taken by the station, recorded, and shown by ShowChipTest.
long long MainWindow::OnTestResult(std::intptr_t, std::intptr_t) { return 0; }

void MainWindow::ShowChipTest(const station::ChipTestOutcome& outcome) {
  // Counted first, so a test ends in the count even when nothing more is shown.
  ++m_chipsEnded;
  if (!outcome.recorded) RecordsFailed(outcome.recordError, false);
  if (m_stats != nullptr) m_stats->Refresh();
  if (!outcome.delivered) {
    TesterUnreachable();
    return;
  }
  // Delivered but unanswered shows nothing more than the record handling above.
  if (!outcome.answered) return;
  auto fail = [this](const std::string& source) {
    const QString box = ui::Translate(source);
    m_qcTest->ShowVerdict(pages::Verdict::Fail);
    m_logger->Message(box.toStdString() + "\n");
    m_dialogs->Message(this, box, QString::fromUtf8(kTitle), BoxIcon::Warning, BoxButtons::Ok);
  };
  const link::ChipTestReading& reading = outcome.reading;
  if (reading.chipCode == 0) {
    fail(link::kNoChipText);
    m_resultTimer->start();
    return;
  }
  const link::ChipTestExpectation& expect = outcome.expect;
  m_qcTest->ShowChipName(Q(reading.chipName));
  bool ok = true;
  // Each enabled check shows its value; every failing check gives its own log line and box, and
  // the overall face is fail if any check failed.
  for (const link::TestCheck check : link::kTestChecks) {
    if (!link::CheckEnabled(check, expect)) continue;
    m_qcTest->ShowValue(check, Q(link::CheckValueText(check, reading)));
    if (link::CheckPasses(check, reading, expect)) continue;
    fail(link::CheckFailureText(check));
    ok = false;
  }
  m_qcTest->ShowVerdict(ok ? pages::Verdict::Pass : pages::Verdict::Fail);
  // The face goes back to neutral after kResultShownMs.
  m_resultTimer->start();
}

long long MainWindow::OnErrorStatistics(std::intptr_t, std::intptr_t) {
  m_qcComm->ShowStatistics(m_programmer->State().Statistics());
  return 0;
}

// The file the tester firmware request of the test settings loads at the next connect: only
// the first model has one, beside the program's settings.
std::string MainWindow::TesterFirmwarePath() {
  // Only model index 0 has a tester firmware; any other model gives an empty path.
  if (m_qcConfig->modelCombo()->currentIndex() != 0) return {};
  // Also becomes the file row's path, so the next programming request uses it.
  m_firmwarePath = (m_options.firmwareDefault.parent_path() / kTesterFirmware).string();
  return m_firmwarePath;
}

long long MainWindow::OnEepromRead(std::intptr_t, std::intptr_t) {
  m_programmer->EepromRead();
  return 0;
}

long long MainWindow::OnResetChip(std::intptr_t, std::intptr_t) {
  m_programmer->ResetChip();
  return 0;
}

}  // namespace torvex::app
