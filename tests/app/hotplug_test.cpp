// Hot-plug with a real torvex-sim process: the window notices the simulator's socket coming
// and going in the runtime directory, as it notices a USB programmer through udev.
#include <QtTest>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app_test_support.h"
#include "app/device_watch.h"
#include "link/transport.h"
#include "pages/isp_page.h"
#include "sim/server.h"

using namespace torvex::app;
using namespace torvex::app::test;

namespace {

// A torvex-sim process serving in `dir`; stopped with the object.
class SimProcess {
 public:
  explicit SimProcess(const std::string& dir, std::vector<std::string> options = {}) {
    options.insert(options.begin(), {std::getenv("TORVEX_SIM"), "--speed", "0"});
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setenv("TORVEX_RUNTIME_DIR", dir.c_str(), 1);
      std::vector<char*> argv;
      for (std::string& o : options) argv.push_back(o.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~SimProcess() { Stop(); }
  void Stop(int signal = SIGTERM) {
    if (m_pid <= 0) return;
    ::kill(m_pid, signal);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

bool SocketIn(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("torvex-sim-")) return true;
  }
  return false;
}

// What a simulator that was killed leaves: a socket file nobody listens on.
void LeaveDeadSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// The runtime directory of this test's simulators, for the window and every torvex-sim it starts.
std::string UseRuntimeDir(const torvex::test::TempDir& dir) {
  const std::string runtime = dir.Path("run");
  std::filesystem::create_directories(runtime);
  // Ours and closed to others, as a runtime directory must be.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  ::setenv("TORVEX_RUNTIME_DIR", runtime.c_str(), 1);
  return runtime;
}

// The window on the simulators of the runtime directory, its files and records in `dir`.
std::unique_ptr<MainWindow> SimulatorWindow(const torvex::test::TempDir& dir, FakeDialogs& dialogs) {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.Path("data")));
  MainWindow::Options o;
  o.settingsPath = dir.Path("TORVEX.ini");
  o.firmwareDefault = dir.Path("diduz.hex");
  o.library = torvex::link::MakeZodad();
  o.dialogs = &dialogs;
  o.logFile = dir.Path("tq.log");
  return std::make_unique<MainWindow>(std::move(o));
}

std::string K2B4Settings() {
  return "[TORVEX]\nDEVICE=CHIPK2B4\nVOL=4.500\nUIDD=FFFFFFFF\nUIDS=FFFFFFFF\nFileOpenPath=" +
         (QString::fromLocal8Bit(qgetenv("TORVEX_SAMPLES")) + "/family-g.hex").toStdString() + "\n";
}

}  // namespace

class HotplugTest : public QObject {
  Q_OBJECT

 private slots:
  // Only a simulator that answers arrives; what a killed one left is cleared away, and a file
  // that merely has the name is nobody.
  void onlyServingSimulatorsArriveAndLeave() {
    torvex::test::TempDir dir;
    const std::string runtime = UseRuntimeDir(dir);
    std::vector<std::string> arrived;
    std::vector<std::string> removed;
    DeviceWatch watch([&](const std::string& p) { arrived.push_back(p); },
                      [&](const std::string& p) { removed.push_back(p); });
    QVERIFY(watch.Start(false));
    dir.Write("run/torvex-sim-A.sock", std::string());
    dir.Write("run/unrelated.txt", std::string());
    const std::string dead = torvex::link::SimSocketPath(runtime, "dead");
    LeaveDeadSocket(dead);
    SimProcess sim(runtime, {"--name", "B"});
    QVERIFY(Pump([&] { return !arrived.empty(); }, 5000));
    QCOMPARE(Q(arrived.front()), Q(torvex::link::SimDevicePath("B")));
    QVERIFY(Pump([&] { return !std::filesystem::exists(dead); }, 5000));
    sim.Stop();
    QVERIFY(Pump([&] { return !removed.empty(); }, 5000));
    QCOMPARE(Q(removed.front()), Q(torvex::link::SimDevicePath("B")));
    Settle();
    QCOMPARE(arrived.size(), std::size_t{1});
    QCOMPARE(removed.size(), std::size_t{1});
  }

  // A scenario's pulled plug is a removal even though the simulator goes on serving; plugged in
  // again it arrives again.
  void anUnpluggedSimulatorIsRemovedAndArrivesWhenPluggedAgain() {
    torvex::test::TempDir dir;
    const std::string runtime = UseRuntimeDir(dir);
    std::vector<std::string> reports;
    DeviceWatch watch([&](const std::string& p) { reports.push_back("arrived " + p); },
                      [&](const std::string& p) { reports.push_back("removed " + p); });
    QVERIFY(watch.Start(false));
    std::string error;
    auto device = std::make_shared<PluggableDevice>(torvex::sim::MakeDevice({}, error));
    torvex::sim::SimServer server(device, {runtime, "P"});
    QVERIFY2(server.Start(error), error.c_str());
    const std::string path = torvex::link::SimDevicePath("P");
    const auto reported = [&](std::size_t n) { return Pump([&] { return reports.size() >= n; }, 5000); };
    QVERIFY(reported(1));
    device->pulled = true;
    QVERIFY(reported(2));
    device->pulled = false;
    QVERIFY(reported(3));
    server.Stop();
    QVERIFY(reported(4));
    Settle();
    const std::vector<std::string> expected = {"arrived " + path, "removed " + path, "arrived " + path,
                                               "removed " + path};
    QCOMPARE(reports, expected);
  }

  void stoppingAndRestartingTheSimulatorReconnectsTheWindow() {
    torvex::test::TempDir dir;
    const std::string runtime = UseRuntimeDir(dir);
    auto sim = std::make_unique<SimProcess>(runtime);
    QVERIFY(Pump([&] { return SocketIn(runtime); }, 5000));

    FakeDialogs dialogs;
    const auto window = SimulatorWindow(dir, dialogs);
    MainWindow& w = *window;
    QPushButton* connect = w.Isp()->connectButton();
    QVERIFY(Pump([&] { return connect->text() == QStringLiteral("烧录器断开"); }, 5000));

    sim->Stop();
    QVERIFY(Pump([&] { return connect->text() == QStringLiteral("烧录器连接"); }, 5000));
    QVERIFY(w.LogView()->toPlainText().contains(QStringLiteral("USB设备被拔出!")));

    sim = std::make_unique<SimProcess>(runtime);
    QVERIFY(Pump([&] { return connect->text() == QStringLiteral("烧录器断开"); }, 5000));
    QVERIFY(w.LogView()->toPlainText().contains(QStringLiteral("USB设备被插入!")));
    QVERIFY(w.Isp()->programButton()->isEnabled());
  }

  // A killed simulator cleans nothing up; the window still takes it as pulled out, connected
  // idle or in the middle of a job, and takes a new one as plugged in.
  void aKilledSimulatorIsRemovedAndANewOneConnects_data() {
    QTest::addColumn<bool>("midJob");
    QTest::newRow("idle") << false;
    QTest::newRow("mid-job") << true;
  }
  void aKilledSimulatorIsRemovedAndANewOneConnects() {
    QFETCH(bool, midJob);
    torvex::test::TempDir dir;
    const std::string runtime = UseRuntimeDir(dir);
    // The run's report is held back, so the job is surely unfinished when the simulator dies.
    const std::string scenario = dir.Write("slow.json", R"({"rules": [{"on": "SET_ZOL:1", "delay_ms": 60000}]})");
    auto sim = std::make_unique<SimProcess>(runtime, std::vector<std::string>{"--name", "S", "--scenario", scenario});
    // Present before the window starts, so it is connected at start-up and doesn't also arrive.
    QVERIFY(Pump([&] { return SocketIn(runtime); }, 5000));

    FakeDialogs dialogs;
    dir.Write("TORVEX.ini", K2B4Settings());
    const auto window = SimulatorWindow(dir, dialogs);
    MainWindow& w = *window;
    QPushButton* connect = w.Isp()->connectButton();
    QPushButton* program = w.Isp()->programButton();
    // Killed with no packet in flight: the window gives the job buttons back after every packet,
    // so one that came just before the kill would be handled after the removal. Idle is once the
    // receiver is through with the connect's last answer.
    const auto& state = w.Programmer().State();
    QVERIFY(Pump([&] { return connect->text() == QStringLiteral("烧录器断开"); }, 5000));
    QVERIFY2(Pump([&] {
      return w.LogView()->toPlainText().contains(QStringLiteral("未检测到芯片")) &&
             state.stepStartTick.load() == state.packetTick.load();
    }, 10000), qPrintable(w.LogView()->toPlainText()));
    if (midJob) {
      program->click();
      // Sent; the programmer's report on the chip is still to come.
      QVERIFY2(Pump([&] { return w.LogView()->toPlainText().contains(QStringLiteral("下载完毕!")); }, 10000),
               qPrintable(w.LogView()->toPlainText()));
      QCOMPARE(state.passVerdicts.load() + state.failVerdicts.load(), 0);
    }

    QElapsedTimer noticed;
    noticed.start();
    sim->Stop(SIGKILL);
    QVERIFY(Pump([&] { return connect->text() == QStringLiteral("烧录器连接"); }, 10000));
    qInfo("removal handled %lld ms after the kill", static_cast<long long>(noticed.elapsed()));
    QVERIFY2(w.LogView()->toPlainText().contains(QStringLiteral("USB设备被拔出!")), qPrintable(w.LogView()->toPlainText()));
    QVERIFY(Pump([&] { return w.LogView()->toPlainText().contains(QStringLiteral("USB设备已关闭!")); }, 10000));
    QVERIFY(!w.Isp()->linkIcon()->isEnabled());
    if (midJob) {
      // The job ends for the lost link (and, as after any unplug mid-job, gives its buttons back).
      QVERIFY(Pump([&] { return w.LogView()->toPlainText().contains(QStringLiteral("烧录器连接已断开，烧录中止!")); },
                   10000));
    } else {
      QVERIFY(!program->isEnabled());
    }
    QVERIFY(!SocketIn(runtime));

    const qsizetype before = w.LogView()->toPlainText().size();
    sim = std::make_unique<SimProcess>(runtime, std::vector<std::string>{"--name", "S"});
    QVERIFY(Pump([&] { return connect->text() == QStringLiteral("烧录器断开"); }, 10000));
    QVERIFY(Pump([&] { return w.LogView()->toPlainText().contains(QStringLiteral("USB设备已打开!")); }, 10000));
    const QString after = w.LogView()->toPlainText().mid(before);
    QVERIFY2(after.contains(QStringLiteral("USB设备被插入!")), qPrintable(after));
    QVERIFY2(after.contains(QStringLiteral("共找到1个设备!")), qPrintable(after));
    QVERIFY2(!after.contains(QStringLiteral("共找到0个设备!")), qPrintable(after));
    QVERIFY2(!after.contains(QStringLiteral("设备关闭成功!")), qPrintable(after));
    QVERIFY(program->isEnabled());
  }

  // HID_ID properties as udev reports them for hidraw devices' HID parents.
  void aProgrammerIsKnownByItsHidId_data() {
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("ours");
    QTest::newRow("our programmer on USB") << QByteArray("0003:000003EC:00000206") << true;
    QTest::newRow("lower-case hex") << QByteArray("0003:000003ec:00000206") << true;
    QTest::newRow("the maker's other product") << QByteArray("0003:000003EC:00000207") << false;
    QTest::newRow("another vendor's 0206") << QByteArray("0003:0000046D:00000206") << false;
    QTest::newRow("vendor and product swapped") << QByteArray("0003:00000206:000003EC") << false;
    QTest::newRow("a keyboard") << QByteArray("0003:0000046D:0000C52B") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("none") << QByteArray() << false;
  }
  void aProgrammerIsKnownByItsHidId() {
    QFETCH(QByteArray, id);
    QFETCH(bool, ours);
    QCOMPARE(IsProgrammerHidId(id.isNull() ? nullptr : id.constData()), ours);
  }
};

QTEST_MAIN(HotplugTest)
#include "hotplug_test.moc"
