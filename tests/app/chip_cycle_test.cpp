// One chip, one truth: the same chip scenarios through the window (in-process simulator) and
// through torvex-cli (in-process simulator and a torvex-sim process) give the same verdicts,
// the same records and the same sequence of events; and what only a window can do to a chip
// in flight (a second press, a late answer, pages without a target, files that change between
// chips) ends as the one rule says.
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sqlite3.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "app_test_support.h"
#include "image/digest.h"
#include "pages/isp_page.h"
#include "pages/settings_page.h"

using namespace torvex;
using namespace torvex::app;
using namespace torvex::app::test;

namespace {

std::string Env(const char* name) { return qgetenv(name).toStdString(); }
std::string Sample(const char* family) { return Env("TORVEX_SAMPLES") + "/family-" + family + ".hex"; }

std::string K2B4Settings(const std::string& firmware) {
  return "[TORVEX]\nDEVICE=CHIPK2B4\nVOL=4.500\nUIDD=00000100\nUIDS=00000002\nFileOpenPath=" + firmware + "\n";
}

// A chip's events as one comparable line each: what happened, not when.
class Trace final : public station::Listener {
 public:
  void OnChipStarted(int chip) override { Add("chip " + std::to_string(chip)); }
  void OnStep(int chip, const link::StepEvent& step) override {
    if (chip != 0) Add(Step(step.status, step.failure));
  }
  void OnCalibration(int chip, const link::CalibrationEvent& c) override {
    if (chip != 0) Add("calibration " + c.kind + (c.ok ? " ok" : " failed"));
  }
  void OnVerdict(const station::ChipOutcome& o) override {
    Add(Verdict(std::string(station::VerdictWord(o.verdict)), o.failing ? o.failing->status : -1));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

  static std::string Step(int status, bool failure) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(status));
    return std::string("step ") + hex + (failure ? " failure" : "");
  }
  static std::string Verdict(const std::string& word, int status) {
    return "verdict " + word + (status >= 0 ? " " + std::to_string(status) : "");
  }

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::move(line));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// The same lines from torvex-cli's --json events.
std::vector<std::string> CliTrace(const QByteArray& out) {
  std::vector<std::string> lines;
  for (const QByteArray& line : out.split('\n')) {
    const QJsonObject e = QJsonDocument::fromJson(line).object();
    const QString kind = e.value("event").toString();
    const int chip = e.value("chip").toInt();
    if (kind == "chip") lines.push_back("chip " + std::to_string(chip));
    if (kind == "step" && chip != 0) lines.push_back(Trace::Step(e.value("status").toInt(), e.value("failure").toBool()));
    if (kind == "calibration" && chip != 0) {
      lines.push_back("calibration " + e.value("kind").toString().toStdString() +
                      (e.value("ok").toBool() ? " ok" : " failed"));
    }
    if (kind == "verdict") {
      const QJsonValue step = e.value("failing_step");
      lines.push_back(Trace::Verdict(e.value("verdict").toString().toStdString(),
                                     step.isObject() ? step.toObject().value("status").toInt() : -1));
    }
  }
  return lines;
}

// What two front doors must agree on in a record (not times, durations or measured values).
std::string RecordKey(const records::Attempt& a) {
  std::string calibrations;
  for (const records::Calibration& c : a.calibrations) calibrations += c.kind + (c.ok ? "+" : "-") + " ";
  return a.kind + " " + a.chip + " " + a.verdict + " status=" + std::to_string(a.failingStatus.value_or(-1)) + " gloss=" +
         a.failingGloss + " sha=" + a.firmwareSha256 + " cksum=" + a.shownChecksum +
         " uid=" + std::to_string(a.uidBatch.value_or(0)) + "/" + std::to_string(a.uidIncrement.value_or(0)) +
         " cal=" + calibrations;
}

std::vector<records::Attempt> Records(const std::string& store) {
  std::string error;
  const auto s = records::OpenStoreToRead(store, error);
  if (!s) return {};
  return s->List({}, error).value_or(std::vector<records::Attempt>{});
}

struct CliRun {
  int exit = -1;
  std::vector<std::string> trace;
  QByteArray err;
};

CliRun RunCli(const QStringList& args, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString(Env("TORVEX_CLI")), args);
  CliRun run;
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return run;
  }
  run.exit = p.exitCode();
  run.trace = CliTrace(p.readAllStandardOutput());
  run.err = p.readAllStandardError();
  return run;
}

QString Joined(const std::vector<std::string>& lines) {
  QStringList out;
  for (const std::string& l : lines) out << QString::fromStdString(l);
  return out.join(" | ");
}

// The scenarios: what the simulated programmer answers to the run, and what must come of it.
struct Scenario {
  const char* name;
  const char* rules;  // JSON rules, or empty
  const char* verdict;
  int failingStatus;  // -1: none
};
const Scenario kScenarios[] = {
    {"pass", "", "ok", -1},
    {"chip ID error", R"({"on": "SET_ZOL:1", "packets": ["13 00 01"], "replace": true})", "failed", 0x01},
    {"initialisation failed", R"({"on": "SET_ZOL:1", "packets": ["13 00 64", "13 00 15"], "replace": true})", "failed",
     0x15},
    {"calibration failed",
     R"({"on": "SET_ZOL:1", "packets": ["13 00 64", "13 00 16", "13 00 14 7d 4e 20"], "replace": true})", "failed",
     0x14},
    {"blank check error", R"({"on": "SET_ZOL:1", "packets": ["13 00 64", "13 00 16", "13 00 04"], "replace": true})",
     "failed", 0x04},
    {"program error",
     R"({"on": "SET_ZOL:1", "packets": ["13 00 64", "13 00 16", "13 00 05", "13 00 06"], "replace": true})", "failed",
     0x06},
    {"verify error",
     R"({"on": "SET_ZOL:1", "packets": ["13 00 64", "13 00 16", "13 00 05", "13 00 07", "13 00 08"], "replace": true})",
     "failed", 0x08},
    {"OTP position used",
     R"({"on": "SET_ZOL:1", "packets": ["13 00 64", "13 00 1E 00 00 00 00 00 00 00 00 03"], "replace": true})",
     "refused", 0x1E},
    {"no answer", R"({"on": "SET_ZOL:1", "drop": true})", "no_answer", -1},
};

}  // namespace

class ChipCycleTest : public QObject {
  Q_OBJECT

 private slots:
  void bothFrontDoorsAgree_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < static_cast<int>(std::size(kScenarios)); ++i) QTest::newRow(kScenarios[i].name) << i;
  }
  void bothFrontDoorsAgree() {
    QFETCH(int, index);
    const Scenario& sc = kScenarios[index];
    torvex::test::TempDir dir;
    const std::string firmware = Sample("g");
    const std::string rules = dir.Write("rules.json", std::string("{\"rules\": [") + sc.rules + "]}");

    // The window.
    sim::DeviceOptions options;
    options.scenarioFile = rules;
    std::vector<std::string> windowTrace;
    std::vector<records::Attempt> windowRecords;
    {
      Rig rig(K2B4Settings(firmware), true, true, options);
      MainWindow& w = *rig.window;
      // The connect's own three answers (hardware version, firmware version, chip detection)
      // come before the press, as they do for torvex-cli, which waits for them.
      const auto& state = w.Programmer().State();
      QVERIFY(Pump([&] { return state.packetsHandled.load() >= 3; }));
      Trace trace;
      w.Station().SetObserver(&trace);
      w.Isp()->programButton()->click();
      QVERIFY(WaitChipsEnded(w, 1));
      windowTrace = trace.Lines();
      windowRecords = Records(records::DefaultStorePath());
      w.Station().SetObserver(nullptr);
    }
    QCOMPARE(windowRecords.size(), std::size_t{1});
    const std::string want = Trace::Verdict(sc.verdict, sc.failingStatus);
    QCOMPARE(QString::fromStdString(windowTrace.back()), QString::fromStdString(want));
    QCOMPARE(QString::fromStdString(windowRecords[0].verdict), QString::fromLatin1(sc.verdict));
    QCOMPARE(windowRecords[0].firmwareSha256, image::FileSha256(firmware).value_or("?"));

    // torvex-cli, with the simulator in its own process and in a torvex-sim process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TORVEX_RUNTIME_DIR", QString::fromStdString(dir.Path("")));
    const QStringList common{"program", "--chip", "K2B4", QString::fromStdString(firmware), "--json",
                             "--uid-batch", "100", "--uid-increment", "2"};
    const std::string inProcessStore = dir.Path("in-process.sqlite");
    const CliRun inProcess =
        RunCli(common + QStringList{"--sim", "--scenario", QString::fromStdString(rules), "--records",
                                    QString::fromStdString(inProcessStore)},
               env);
    QProcess sim;
    sim.setProcessEnvironment(env);
    sim.start(QString::fromStdString(Env("TORVEX_SIM")),
              {"--speed", "0", "--name", "cycle", "--scenario", QString::fromStdString(rules)});
    QVERIFY(Pump([&] { return std::filesystem::exists(dir.Path("torvex-sim-cycle.sock")); }));
    const std::string processStore = dir.Path("process.sqlite");
    // The socket link is paced as for a real programmer; its no-answer wait is shortened.
    const CliRun process = RunCli(common + QStringList{"--device", "cycle", "--records",
                                                       QString::fromStdString(processStore), "--wait", "2000"},
                                  env);
    sim.terminate();
    sim.waitForFinished();

    for (const auto& [door, run, store] :
         {std::tuple{"in-process", &inProcess, inProcessStore}, std::tuple{"torvex-sim", &process, processStore}}) {
      QVERIFY2(run->exit >= 0, door);
      QVERIFY2(run->exit == (sc.verdict == std::string("ok") ? 0 : sc.verdict == std::string("no_answer") ? 3 : 1),
               qPrintable(QString("%1: exit %2: %3").arg(door).arg(run->exit).arg(QString::fromUtf8(run->err))));
      QCOMPARE(Joined(run->trace), Joined(windowTrace));
      const std::vector<records::Attempt> stored = Records(store);
      QCOMPARE(stored.size(), std::size_t{1});
      QCOMPARE(QString::fromStdString(RecordKey(stored[0])), QString::fromStdString(RecordKey(windowRecords[0])));
    }
  }

  // A press that reaches the window while a chip is in flight (a queued click, a key) is refused
  // with a line; the chip in flight keeps its own verdict and record, and nothing is recorded twice.
  void aSecondPressBeforeTheVerdictIsRefused() {
    torvex::test::TempDir dir;
    sim::DeviceOptions options;
    options.scenarioFile = dir.Write("late.json", std::string(R"({"rules": [{"on": "SET_ZOL:1", "delay_ms": 700}]})"));
    Rig rig(K2B4Settings(Sample("g")), true, true, options);
    MainWindow& w = *rig.window;
    w.Isp()->programButton()->click();
    // The transfer is out and the verdict not yet in: the buttons and the face wait for it.
    QVERIFY(Pump([&] { return rig.LogText().find("下载完毕") != std::string::npos; }));
    QVERIFY(!w.Isp()->programButton()->isEnabled());
    QVERIFY(!w.Isp()->faceButton()->isEnabled());
    w.Dispatch(torvex::link::msg::kUser + 104);
    QVERIFY(rig.LogText().find("上一个烧录任务尚未结束!") != std::string::npos);
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(w.Isp()->faceButton()->toolTip(), QStringLiteral("OK"));
    const std::vector<records::Attempt> stored = Records(records::DefaultStorePath());
    QCOMPARE(stored.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(stored[0].verdict), QStringLiteral("ok"));
    QCOMPARE(w.Programmer().State().attemptCount.load(), 1);
  }

  // The verdict of a chip that timed out comes late: it lands in no chip. The next chip starts
  // only once the programmer is quiet, and gets its own verdict.
  void aLateVerdictCountsForNobody() {
    torvex::test::TempDir dir;
    sim::DeviceOptions options;
    // Unpaced, a verdict is awaited for 2 s; this one comes after 3 s.
    options.scenarioFile =
        dir.Write("late.json", std::string(R"({"rules": [{"on": "SET_ZOL:1", "nth": 1, "delay_ms": 3000}]})"));
    Rig rig(K2B4Settings(Sample("g")), true, true, options);
    MainWindow& w = *rig.window;
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(w.Isp()->faceButton()->toolTip(), QStringLiteral("NG"));
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 2));
    const std::string log = rig.LogText();
    const std::size_t draining = log.find("等待烧录器停止应答");
    const std::size_t stray = log.find("收到不属于任何芯片的烧录结果(状态0x09)");
    QVERIFY2(draining != std::string::npos && stray != std::string::npos && stray > draining, log.c_str());
    QCOMPARE(w.Isp()->faceButton()->toolTip(), QStringLiteral("OK"));
    const std::vector<records::Attempt> stored = Records(records::DefaultStorePath());
    QCOMPARE(stored.size(), std::size_t{2});
    QCOMPARE(QString::fromStdString(stored[0].verdict), QStringLiteral("no_answer"));
    QCOMPARE(QString::fromStdString(stored[1].verdict), QStringLiteral("ok"));
  }

  // S5V2 pages sent from the programming page carry no target: nothing is programmed, and the
  // chip is shown and recorded as such, never as OK.
  void s5v2WithoutATargetIsNotProgrammed() {
    Rig rig("[TORVEX]\nDEVICE=CHIPS5V2\nVOL=4.500\nFileOpenPath=" + Sample("e") + "\n");
    MainWindow& w = *rig.window;
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QVERIFY(rig.LogText().find("未选择烧录目标，芯片未烧录!") != std::string::npos);
    QCOMPARE(w.Isp()->faceButton()->toolTip(), QStringLiteral("NG"));
    const std::vector<records::Attempt> stored = Records(records::DefaultStorePath());
    QCOMPARE(stored.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(stored[0].verdict), QStringLiteral("not_programmed"));
  }

  // Each chip reads its files when it starts: a firmware replaced between chips is recorded under
  // the hash of what each chip got; an EEPROM file removed between chips refuses the next one
  // before anything is sent.
  void filesThatChangeBetweenChips() {
    torvex::test::TempDir dir;
    std::ifstream g(Sample("g")), d(Sample("d"));
    const std::string first((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    const std::string second((std::istreambuf_iterator<char>(d)), std::istreambuf_iterator<char>());
    const std::string firmware = dir.Write("fw.hex", first);
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\nVOL=4.500\nFileOpenPath=" + firmware + "\n");
    MainWindow& w = *rig.window;
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    dir.Write("fw.hex", second);
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 2));
    const std::vector<records::Attempt> stored = Records(records::DefaultStorePath());
    QCOMPARE(stored.size(), std::size_t{2});
    QCOMPARE(stored[0].firmwareSha256, image::Sha256Hex({reinterpret_cast<const std::uint8_t*>(first.data()), first.size()}));
    QCOMPARE(stored[1].firmwareSha256,
             image::Sha256Hex({reinterpret_cast<const std::uint8_t*>(second.data()), second.size()}));
  }

  void anEepromFileRemovedBetweenChipsRefusesTheNext() {
    Rig rig("[TORVEX]\nDEVICE=CHIPQ4T23\nVOL=4.500\nFileOpenPath=" + Sample("b") + "\n");
    MainWindow& w = *rig.window;
    const std::string eeprom = rig.dir.Write("ee.bin", std::string(16, '\x5A'));
    rig.dialogs.nextFile = Q(eeprom);
    auto& settings = *qobject_cast<torvex::pages::SettingsPage*>(w.PageWidget(kPageSettings));
    settings.Control<QCheckBox>(torvex::pages::kSetEepromJob)->click();
    settings.Control<QPushButton>(torvex::pages::kSetEepromBrowse)->click();
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    std::filesystem::remove(eeprom);
    const std::size_t sent = rig.device->Calls().size();
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 2));
    QCOMPARE(rig.device->Calls().size(), sent);
    QVERIFY(rig.LogText().find("EEPROM文件无法读取，芯片未烧录!") != std::string::npos);
    const std::vector<records::Attempt> stored = Records(records::DefaultStorePath());
    QCOMPARE(stored.size(), std::size_t{2});
    QCOMPARE(QString::fromStdString(stored[0].verdict), QStringLiteral("ok"));
    QCOMPARE(QString::fromStdString(stored[1].verdict), QStringLiteral("failed"));
    QCOMPARE(QString::fromStdString(stored[1].failingGloss), QStringLiteral("job refused"));
  }

  // A verdict is shown only once its record is durable; a store that stops taking records says
  // so in a box, and the chip is recorded once (in flight, marked interrupted at the next start).
  void theRecordIsDurableBeforeTheVerdictIsShown() {
    Rig rig(K2B4Settings(Sample("g")));
    MainWindow& w = *rig.window;
    struct Check final : station::Listener {
      void OnVerdict(const station::ChipOutcome&) override {
        const std::vector<records::Attempt> stored = Records(records::DefaultStorePath());
        finished = stored.size() == 1 && stored[0].verdict == "ok";
      }
      std::atomic<bool> finished{false};
    } check;
    w.Station().SetObserver(&check);
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    w.Station().SetObserver(nullptr);
    QVERIFY(check.finished.load());
  }

  // A store that stops taking records mid-chip (another writer holds it past the busy time-out):
  // the chip's outcome is said in a box, and it stays recorded once, in flight.
  void aStoreLockedMidChipSaysSoInABox() {
    Rig rig(K2B4Settings(Sample("g")));
    MainWindow& w = *rig.window;
    struct Lock final : station::Listener {
      void OnJobStarted(int, const jobs::PreparedJob&) override {
        sqlite3_open(records::DefaultStorePath().c_str(), &db);
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
      }
      sqlite3* db = nullptr;
    } lock;
    w.Station().SetObserver(&lock);
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    w.Station().SetObserver(nullptr);
    sqlite3_exec(lock.db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock.db);
    QCOMPARE(rig.dialogs.messages.size(), std::size_t{1});
    QVERIFY(rig.dialogs.messages[0].contains(QStringLiteral("该芯片的结果未记录")));
    const std::vector<records::Attempt> stored = Records(records::DefaultStorePath());
    QCOMPARE(stored.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(stored[0].verdict), QStringLiteral("in_flight"));
  }

  // The window closed with a chip in flight: its record stays in flight, and the next start
  // marks it interrupted and says so.
  void aWindowClosedMidChipLeavesItInterrupted() {
    torvex::test::TempDir dir;
    const std::string settings = K2B4Settings(Sample("g")) + "RecordsPath=" + dir.Path("records.sqlite") + "\n";
    sim::DeviceOptions held;
    held.scenarioFile = dir.Write("held.json", std::string(R"({"rules": [{"on": "SET_ZOL:1", "delay_ms": 60000}]})"));
    {
      Rig rig(settings, true, true, held);
      rig.window->Isp()->programButton()->click();
      QVERIFY(Pump([&] { return rig.LogText().find("下载完毕") != std::string::npos; }));
      QVERIFY(rig.window->Station().Busy());
    }
    std::vector<records::Attempt> stored = Records(dir.Path("records.sqlite"));
    QCOMPARE(stored.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(stored[0].verdict), QStringLiteral("in_flight"));
    Rig again(settings);
    QVERIFY(again.LogText().find("生产记录: 上次运行有1个芯片未完成，已标记为中断") != std::string::npos);
    stored = Records(dir.Path("records.sqlite"));
    QCOMPARE(QString::fromStdString(stored[0].verdict), QStringLiteral("interrupted"));
  }

  // A setting that cannot be saved (here TORVEX.ini became a directory, which no user can
  // write as a file) is said in the log and in a box.
  void aSettingThatCannotBeSavedSaysSo() {
    Rig rig(K2B4Settings(Sample("g")));
    MainWindow& w = *rig.window;
    std::filesystem::remove(rig.settingsPath);
    std::filesystem::create_directory(rig.settingsPath);
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QVERIFY(Pump([&] { return !rig.dialogs.messages.empty(); }));
    QCOMPARE(rig.dialogs.captions[0], QStringLiteral("警告!"));
    QVERIFY(rig.dialogs.messages[0].contains(QString::fromStdString(rig.settingsPath.string())));
    QVERIFY(rig.LogText().find(rig.dialogs.messages[0].toStdString()) != std::string::npos);
    QVERIFY(std::filesystem::is_directory(rig.settingsPath));
  }
};

QTEST_MAIN(ChipCycleTest)
#include "chip_cycle_test.moc"
