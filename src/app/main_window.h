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
#include "lang/lang.h"
#include "link/message_log.h"
#include "link/programmer.h"
#include "link/zodad.h"
#include "pages/page_host.h"
#include "records/store.h"
#include "station/station.h"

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
class QTranslator;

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

// The window's English texts, installed in the application until the returned translators go.
std::vector<std::unique_ptr<QTranslator>> InstallEnglishTranslators();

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
  station::Station& Station() { return *m_station; }
  const std::array<int, kNormalPages>& PageTabIndex() const { return m_pageTabIndex; }
  bool QcMode() const { return m_qcMode; }
  const std::string& FirmwarePath() const { return m_firmwarePath; }
  bool SoundOn() const { return m_soundOn.load(); }
  StatsDialog* Statistics();  // the "生产统计" dialog, made when first asked for
  // How many presses have ended on screen: a verdict or a chip test shown, a chip left alone
  // for its record, a damaged file declined.
  int ChipsEnded() const { return m_chipsEnded; }
  void SelectChipByMenuId(int menuId);
  void OpenFileChosen(const QString& path);  // the open-file dialog's result
  void UpdateDeviceChecks();                  // what opening the Device menu does
  // What choosing a language in the Language menu does: every text in `language` at once, the
  // choice kept in TORVEX.ini for the next start. Safe while a chip is in flight.
  void SetLanguage(lang::Language language);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Port;
  class StationView;

  QWidget* ControlWidget(link::Control control) const;
  void BuildWidgets();
  void BuildMenus();
  void StartUp();
  void UseLanguage(lang::Language language);  // translators and the process's language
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
  // A press of "烧录" or of an offline button: true when the chip was handed to the station.
  bool StartChip(bool offline, int target);
  // The typed path in the file row, taken as if chosen in the dialog; false when it can't be.
  bool TakeTypedPath();
  void EnableJobButtons(bool enabled);
  void ShowVerdict(const station::ChipOutcome& outcome);  // on the GUI thread, once recorded
  void ShowChipTest(const station::ChipTestOutcome& outcome);
  bool AskDamaged(const std::vector<image::DamagedRecord>& damaged);
  void RecordsFailed(const std::string& error, bool chipLeftAlone);
  bool ChipInFlight() const;

  // Window message handlers.
  long long OnConnectToggle(std::intptr_t, std::intptr_t);
  long long OnFwMode(std::intptr_t, std::intptr_t);
  long long OnFwUpdate(std::intptr_t, std::intptr_t);
  long long OnDecodeConfig(std::intptr_t, std::intptr_t);
  long long OnProgramJob(std::intptr_t, std::intptr_t);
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
  std::array<QAction*, 2> m_languageActions{};  // by lang::Language
  std::vector<std::unique_ptr<QTranslator>> m_translators;  // installed while English is chosen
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
  bool m_offlineStarted = false;  // whether the last offline request started its chip
  int m_chipsEnded = 0;
  StatsDialog* m_stats = nullptr;

  // The link: port, log, programmer and the station, torn down in reverse.
  std::unique_ptr<Port> m_port;
  std::unique_ptr<link::Logger> m_logger;
  std::unique_ptr<link::Zodad> m_library;
  std::unique_ptr<link::Programmer> m_programmer;
  std::unique_ptr<StationView> m_view;
  std::unique_ptr<station::Station> m_station;
};

}  // namespace torvex::app
