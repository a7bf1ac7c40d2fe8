// Hot-plug with a real torvex-sim process: the window notices the simulator's socket coming
// and going in the runtime directory, as it notices a USB programmer through udev.
#include <QtTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "app_test_support.h"
#include "app/device_watch.h"
#include "link/transport.h"
#include "pages/isp_page.h"

using namespace torvex::app;
using namespace torvex::app::test;

namespace {

// A torvex-sim process serving in `dir`; stopped with the object.
class SimProcess {
 public:
  explicit SimProcess(const std::string& dir) {
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setenv("TORVEX_RUNTIME_DIR", dir.c_str(), 1);
      const char* sim = std::getenv("TORVEX_SIM");
      ::execl(sim, sim, "--speed", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~SimProcess() { Stop(); }
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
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

}  // namespace

class HotplugTest : public QObject {
  Q_OBJECT

 private slots:
  void simulatorSocketsArriveAndLeave() {
    torvex::test::TempDir dir;
    const std::string runtime = dir.Path("run");
    std::filesystem::create_directories(runtime);
    ::setenv("TORVEX_RUNTIME_DIR", runtime.c_str(), 1);
    std::vector<std::string> arrived;
    std::vector<std::string> removed;
    DeviceWatch watch([&](const std::string& p) { arrived.push_back(p); },
                      [&](const std::string& p) { removed.push_back(p); });
    QVERIFY(watch.Start(false));
    dir.Write("run/torvex-sim-A.sock", std::string());
    dir.Write("run/unrelated.txt", std::string());
    QVERIFY(Pump([&] { return !arrived.empty(); }, 5000));
    QCOMPARE(Q(arrived.front()), Q(torvex::link::SimDevicePath("A")));
    std::filesystem::remove(dir.Path("run/torvex-sim-A.sock"));
    QVERIFY(Pump([&] { return !removed.empty(); }, 5000));
    QCOMPARE(Q(removed.front()), Q(torvex::link::SimDevicePath("A")));
    QCOMPARE(arrived.size(), std::size_t{1});
  }

  void stoppingAndRestartingTheSimulatorReconnectsTheWindow() {
    torvex::test::TempDir dir;
    const std::string runtime = dir.Path("run");
    std::filesystem::create_directories(runtime);
    ::setenv("TORVEX_RUNTIME_DIR", runtime.c_str(), 1);
    auto sim = std::make_unique<SimProcess>(runtime);
    QVERIFY(Pump([&] { return SocketIn(runtime); }, 5000));

    FakeDialogs dialogs;
    MainWindow::Options o;
    o.settingsPath = dir.Path("TORVEX.ini");
    o.firmwareDefault = dir.Path("diduz.hex");
    o.library = torvex::link::MakeZodad();
    o.dialogs = &dialogs;
    o.logFile = dir.Path("tq.log");
    MainWindow w(std::move(o));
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
