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
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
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
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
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
};

QTEST_MAIN(HotplugTest)
#include "hotplug_test.moc"
