// The main window: file row, page tabs, log, progress bar and device label, the menus, the
// start-up sequence and the window messages pages and workers send (one dispatch table).
#pragma once

#include <QMainWindow>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/gui_call.h"
#include "image/workspace.h"
#include "jobs/pages.h"
#include "jobs/program_job.h"
#include "jobs/settings.h"
#include "link/message_log.h"
#include "link/programmer.h"
#include "link/zodad.h"
#include "pages/page_host.h"
#include "records/store.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QTabBar;

namespace torvex::pages {
class ConfigListPage;
class BootPage;
class FusePage;
class InitConfigPage;
class IspPage;
class OfflinePage;
class OfflinePageS5v2;
class OfflinePageS5v2Out;
class QcCommPage;
class QcConfigPage;
class QcTestPage;
}  // namespace torvex::pages

namespace torvex::app {

class DeviceWatch;
class LogWidget;
class StatsDialog;
class WindowRecords;

// The normal pages by page index, and the test-station pages.
enum Page : int {
  kPageIsp = 0,
  kPageFuse = 1,
  kPageOffline = 2,
  kPageBoot = 3,
  kPageSettings = 4,
  kPageInitConfig = 5,
  kPageConfigList = 6,
  kNormalPages = 7,
};

class MainWindow final : public QMainWindow, public pages::PageHost {
  Q_OBJECT

 public:
  struct Options {
    std::filesystem::path settingsPath;
    std::filesystem::path firmwareDefault;
    std::unique_ptr<link::Zodad> library;   // the programmer library (real, sockets or in-process)
    Dialogs* dialogs = nullptr;              // message boxes and the file dialog (not owned)
    link::Pacing pacing;
    jobs::TransferPacing transferPacing;
    bool watchDevices = true;                // udev and the simulator directory
    std::string logFile = "tq.log";
  };

  explicit MainWindow(Options options);
  ~MainWindow() override;

  // A window message WM_USER+n, on the GUI thread; every handler returns 0.
  long long Dispatch(int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0);
  // A worker's message: runs on the GUI thread and waits for it.
  long long SendFromAnyThread(int message, std::intptr_t wParam, std::intptr_t lParam);

  // Device notifications, as the watches deliver them.
  void DeviceArrived(const std::string& path);
  void DeviceRemoved(const std::string& path);

  // pages::PageHost.
  long long Send(int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0) override {
    return Dispatch(message, wParam, lParam);
  }
  jobs::SettingsFile& Settings() override { return *m_settings; }
  link::Logger& Log() override { return *m_logger; }
  jobs::PagesState& Pages() override { return m_pages; }
  bool Message(const QString& text, const QString& caption, pages::Ask icon, bool yesNo) override;
  QString OpenFile(const QString& initialPath, const QString& filter) override;

  // For tests and the screenshot tool.
  LogWidget* LogView() const { return m_log; }
  pages::IspPage* Isp() const { return m_isp; }
  pages::FusePage* Fuse() const { return m_fuse; }
  pages::BootPage* Boot() const { return m_boot; }
  pages::QcTestPage* QcTest() const { return m_qcTest; }
  pages::QcConfigPage* QcConfig() const { return m_qcConfig; }
  pages::QcCommPage* QcComm() const { return m_qcComm; }
  QTimer* ResultResetTimer() const { return m_resultTimer; }  // timer 1: PASS/FAIL back to "****"
  QTabBar* Tabs() const { return m_tabs; }
  QComboBox* FileCombo() const { return m_fileCombo; }
  QLabel* ChecksumLabel() const { return m_checksum; }
  QLabel* DeviceLabel() const { return m_deviceLabel; }
  QProgressBar* Progress() const { return m_progress; }
  QMenu* DeviceMenu() const { return m_deviceMenu; }
  QWidget* PageWidget(int page) const { return m_pageWidgets[static_cast<std::size_t>(page)]; }
  QWidget* CurrentPage() const;
  const jobs::PagesState& PagesNow();
  link::Programmer& Programmer() override { return *m_programmer; }
  jobs::JobRunner& Runner() { return *m_runner; }
  const std::array<int, kNormalPages>& PageTabIndex() const { return m_pageTabIndex; }
  bool QcMode() const { return m_qcMode; }
  const std::string& FirmwarePath() const { return m_firmwarePath; }
  bool SoundOn() const { return m_soundOn.load(); }
  WindowRecords& Records() const { return *m_records; }
  StatsDialog* Statistics();  // the "生产统计" dialog, made when first asked for
  void SelectChipByMenuId(int menuId);
  void OpenFileChosen(const QString& path);  // the open-file dialog's result
  void UpdateDeviceChecks();                  // what opening the Device menu does

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Port;

  QWidget* ControlWidget(link::Control control) const;
  void BuildWidgets();
  void BuildMenus();
  void StartUp();
  void SetupTabs(const std::string& pageIndex);
  void ShowPages();     // the pages' state into the widgets
  void CollectPages();  // the widgets into the pages' state
  void SelectChip(const chips::ChipModel& model);
  void RelayoutOfflineTab();
  int OfflineVariant() const;
  void OnTabChanged(int tab);
  void ShowPage(int page);
  void FillFileCombo(const std::vector<std::string>& history);
  void OnOpenFile();
  void OnHistoryChosen(int index);
  bool OnBootTab() const;
  void SaveHistory(bool bin);
  void Beep(bool error);
  bool StartJob(bool offline, int target);  // true when the job's transfer started
  void WatchVerdict();  // the verdict timer's tick
  // The chip's production record: begun before it is worked on (false: the store failed, the
  // chip is left alone) and ended with its verdict; a store that fails says so in a box.
  bool BeginRecord(const char* kind, const std::string& chip);
  void EndRecord(const std::string& verdict, const std::function<void(records::Attempt&)>& fill = {});
  void RecordsFailed(const std::string& error, bool chipLeftAlone);

  // Window message handlers.
  long long OnConnectToggle(std::intptr_t, std::intptr_t);
  long long OnFwMode(std::intptr_t, std::intptr_t);
  long long OnFwUpdate(std::intptr_t, std::intptr_t);
  long long OnDecodeConfig(std::intptr_t, std::intptr_t);
  long long OnProgramJob(std::intptr_t, std::intptr_t);
  long long OnFace(bool success);
  long long OnOfflineJob(std::intptr_t target, std::intptr_t);
  long long OnJobDone(std::intptr_t, std::intptr_t);
  long long OnEeVoltage(std::intptr_t sequence, std::intptr_t millivolts);
  long long OnDetectResult(std::intptr_t, std::intptr_t);
  long long OnChipTest(std::intptr_t, std::intptr_t);
  long long OnReadStatistics(std::intptr_t, std::intptr_t);
  long long OnTestResult(std::intptr_t, std::intptr_t);
  long long OnErrorStatistics(std::intptr_t, std::intptr_t);
  void TesterUnreachable();
  std::string TesterFirmwarePath();
  long long OnEepromRead(std::intptr_t, std::intptr_t);
  long long OnResetChip(std::intptr_t, std::intptr_t);

  Options m_options;
  Dialogs* m_dialogs;
  GuiCall m_gui;
  std::map<int, std::function<long long(std::intptr_t, std::intptr_t)>> m_handlers;

  // Widgets (dialog ids in comments).
  QGroupBox* m_fileGroup = nullptr;      // 1014
  QComboBox* m_fileCombo = nullptr;      // 1039
  QPushButton* m_openButton = nullptr;   // 1030
  QLabel* m_checksum = nullptr;          // 1041
  QTabBar* m_tabs = nullptr;             // 1008
  QStackedWidget* m_pageStack = nullptr;
  LogWidget* m_log = nullptr;            // 1036
  QProgressBar* m_progress = nullptr;    // 1037
  QLabel* m_deviceLabel = nullptr;       // 1040
  QMenu* m_systemMenu = nullptr;
  QMenu* m_deviceMenu = nullptr;
  QAction* m_soundAction = nullptr;      // 32771
  std::map<int, QAction*> m_deviceActions;  // by menu id
  pages::IspPage* m_isp = nullptr;
  pages::FusePage* m_fuse = nullptr;
  pages::OfflinePage* m_offline = nullptr;
  pages::OfflinePageS5v2* m_offlineS5v2 = nullptr;
  pages::OfflinePageS5v2Out* m_offlineS5v2Out = nullptr;
  pages::InitConfigPage* m_initConfig = nullptr;
  pages::ConfigListPage* m_configList = nullptr;
  pages::BootPage* m_boot = nullptr;
  pages::QcTestPage* m_qcTest = nullptr;
  pages::QcConfigPage* m_qcConfig = nullptr;
  pages::QcCommPage* m_qcComm = nullptr;
  QTimer* m_resultTimer = nullptr;
  std::array<QWidget*, 12> m_pageWidgets{};  // normal pages 0..6 (2 = plain offline page), 7..8 offline
                                              // variants, 9..11 test-station pages
  std::vector<pages::PageBase*> m_pageObjects;  // every page that shows or collects the pages' state
  DeviceWatch* m_watch = nullptr;

  // State.
  std::unique_ptr<jobs::SettingsFile> m_settings;
  jobs::PagesState m_pages;
  std::string m_firmwarePath;
  std::array<int, kNormalPages> m_pageTabIndex{-1, -1, -1, -1, -1, -1, -1};
  bool m_qcMode = false;
  std::atomic<bool> m_soundOn{true};
  std::unique_ptr<image::ImageWorkspace> m_decodeWs = std::make_unique<image::ImageWorkspace>();
  // The last job whose transfer may still be running, and the wait for its verdict.
  std::optional<jobs::PreparedJob> m_lastJob;
  std::unique_ptr<jobs::VerdictWatch> m_verdict;
  bool m_offlineStarted = false;  // whether the last offline request started its job
  QTimer* m_verdictTimer = nullptr;

  // Outlives the programmer that feeds it events.
  std::unique_ptr<WindowRecords> m_records;
  int m_recordWaits = 0;
  std::string m_lastChecksum;  // the job's shown checksum, for its record  // verdict ticks spent waiting for a failed chip's step
  StatsDialog* m_stats = nullptr;

  // The link: port, log, programmer and job runner, torn down in reverse.
  std::unique_ptr<Port> m_port;
  std::unique_ptr<link::Logger> m_logger;
  std::unique_ptr<link::Zodad> m_library;
  std::unique_ptr<link::Programmer> m_programmer;
  std::unique_ptr<jobs::JobRunner> m_runner;
};

}  // namespace torvex::app
