// Production records from the window and the "生产统计" dialog: each chip the window programs
// becomes one record with its verdict and failing step; a store that cannot be written leaves
// the chip alone; the dialog's charts show what a fixture store holds and follow new records.
#include <QtTest>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QAbstractBarSeries>
#include <QChart>

#include <cstdlib>
#include <ctime>
#include <map>

#include "app/stats_charts.h"
#include "app/stats_dialog.h"
#include "app_test_support.h"
#include "pages/isp_page.h"
#include "records/store.h"

using namespace torvex;
using namespace torvex::app;
using namespace torvex::app::test;

namespace {

std::string Sample(const char* family) {
  return (QString::fromLocal8Bit(qgetenv("TORVEX_SAMPLES")) + "/family-" + family + ".hex").toStdString();
}

std::string K2B4Settings(const std::string& store) {
  return "[TORVEX]\nDEVICE=CHIPK2B4\nVOL=4.500\nUIDD=FFFFFFFF\nUIDS=FFFFFFFF\nFileOpenPath=" + Sample("d") +
         "\nRecordsPath=" + store + "\n";
}

// One finished attempt in the store at `where`.
void Write(const std::string& where, records::Attempt a) {
  std::string error;
  const auto store = records::OpenStore(where, error);
  QVERIFY2(store != nullptr, error.c_str());
  const std::optional<std::int64_t> id = store->Begin(a, error);
  QVERIFY2(id.has_value(), error.c_str());
  a.id = *id;
  QVERIFY2(store->Finish(a, error), error.c_str());
}

records::Attempt Chip(const std::string& chip, const std::string& verdict, const std::string& startedAt,
                      std::vector<std::pair<int, double>> trims = {}) {
  records::Attempt a;
  a.chip = chip;
  a.verdict = verdict;
  a.startedAt = startedAt;
  a.station = "bench";
  if (verdict == "failed") {
    a.failingStatus = 0x08;
    a.failingGloss = "chip verify error";
  }
  for (const auto& [trim, deviation] : trims) a.calibrations.push_back({"fast_osc", true, trim, 16.0, 16.0, deviation, "MHz"});
  return a;
}

// A chart's bars: set name -> values, in category order.
std::map<QString, std::vector<double>> Bars(QChart* chart) {
  std::map<QString, std::vector<double>> out;
  for (QAbstractSeries* s : chart->series()) {
    for (QBarSet* set : static_cast<QAbstractBarSeries*>(s)->barSets()) {
      std::vector<double>& values = out[set->label()];
      for (int i = 0; i < set->count(); ++i) values.push_back(set->at(i));
    }
  }
  return out;
}

// The local zone set, for as long as this lives, to one where it is between 11:00 and 13:00.
class NoonZone {
 public:
  NoonZone() : m_saved(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int east = 12 - utc.tm_hour;  // -11 .. 12, all zones that exist
    qputenv("TZ", QByteArray("NOON") + (east > 0 ? "-" : "+") + QByteArray::number(std::abs(east)));
    tzset();
  }
  ~NoonZone() {
    if (m_had) qputenv("TZ", m_saved);
    else qunsetenv("TZ");
    tzset();
  }
  NoonZone(const NoonZone&) = delete;
  NoonZone& operator=(const NoonZone&) = delete;

 private:
  QByteArray m_saved;
  bool m_had;
};

QStringList Categories(QChart* chart) {
  for (QAbstractAxis* axis : chart->axes()) {
    if (auto* c = qobject_cast<QBarCategoryAxis*>(axis)) return c->categories();
  }
  return {};
}

}  // namespace

class StatisticsTest : public QObject {
  Q_OBJECT

 private slots:
  void aWindowRunRecordsTheChip_data() {
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("failingStatus");  // -1: none
    QTest::newRow("programmed") << "" << "ok" << -1;
    QTest::newRow("verify error")
        << R"({"on": "SET_ZOL:1", "packets": ["13 00 64", "13 00 16", "13 00 08"], "replace": true})" << "failed" << 0x08;
    QTest::newRow("OTP position used")
        << R"({"on": "SET_ZOL:1", "packets": ["13 00 64", "13 00 1E 00 00 00 00 00 00 00 00 03"], "replace": true})"
        << "refused" << 0x1E;
    QTest::newRow("no verdict") << R"({"on": "SET_ZOL:1", "drop": true})" << "no_answer" << -1;
  }
  void aWindowRunRecordsTheChip() {
    QFETCH(QString, rules);
    QFETCH(QString, verdict);
    QFETCH(int, failingStatus);
    torvex::test::TempDir dir;
    const std::string store = dir.Path("records.sqlite");
    sim::DeviceOptions options;
    if (!rules.isEmpty()) options.scenarioFile = dir.Write("rules.json", "{\"rules\": [" + rules.toStdString() + "]}");
    Rig rig(K2B4Settings(store), true, true, options);
    MainWindow& w = *rig.window;
    StatsDialog* stats = w.Statistics();
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    const std::optional<records::Attempt> record = FinishedRecord(store, 8000);
    QVERIFY(record.has_value());
    const records::Attempt& a = *record;
    QCOMPARE(Q(a.kind), QStringLiteral("program"));
    QCOMPARE(Q(a.chip), QStringLiteral("K2B4"));
    QCOMPARE(Q(a.verdict), verdict);
    QCOMPARE(a.failingStatus.value_or(-1), failingStatus);
    QCOMPARE(a.firmwareSha256.size(), std::size_t{64});
    QVERIFY(a.shownChecksum.starts_with("0x"));
    QCOMPARE(a.uidBatch, std::optional<std::uint32_t>(0xFFFFFFFF));
    // K2B4 reports its fast oscillator and reference voltage trims.
    if (verdict == "ok") QCOMPARE(a.calibrations.size(), std::size_t{2});
    // The dialog followed the record by itself.
    const records::Stats& batch = stats->BatchStats();
    QCOMPARE(batch.yields.size(), std::size_t{1});
    QCOMPARE(batch.yields[0].attempts, 1);
    QCOMPARE(batch.yields[0].ok, verdict == "ok" ? 1 : 0);
  }

  void anUnwritableStoreLeavesTheChipAlone() {
    torvex::test::TempDir dir;
    // A store below a regular file can be neither made nor written.
    const std::string store = dir.Write("plain", "x") + "/records.sqlite";
    Rig rig(K2B4Settings(store));
    MainWindow& w = *rig.window;
    QVERIFY(rig.LogText().find("生产记录无法打开") != std::string::npos);
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(rig.dialogs.messages.size(), std::size_t{1});
    QVERIFY(rig.dialogs.messages[0].contains(QStringLiteral("生产记录无法写入")));
    QVERIFY(rig.dialogs.messages[0].contains(QStringLiteral("芯片未烧录")));
    QVERIFY(rig.LogText().find("芯片未烧录") != std::string::npos);
    QCOMPARE(w.Programmer().State().passVerdicts.load(), 0);
    QVERIFY(rig.LogText().find("下载完毕") == std::string::npos);
    // The programmer heard neither a staged byte nor a request to program.
    for (const PluggableDevice::Call& c : rig.device->Calls()) {
      QVERIFY2(c.code != PluggableDevice::kOtpSend && c.code != PluggableDevice::kSetZol,
               qPrintable(QString::number(c.code, 16)));
    }
  }

  void aPasswordInRecordsPathIsWarnedAboutAndNeverShown_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("warned");
    // Nothing listens on port 1: the store cannot be opened and the log says why.
    QTest::newRow("user info") << "postgresql://station:s3cret@127.0.0.1:1/records" << true;
    QTest::newRow("parameter") << "postgresql://station@127.0.0.1:1/records?sslmode=disable&password=s3cret" << true;
    QTest::newRow("none") << "postgresql://station@127.0.0.1:1/records" << false;
  }
  void aPasswordInRecordsPathIsWarnedAboutAndNeverShown() {
    QFETCH(QString, where);
    QFETCH(bool, warned);
    Rig rig(K2B4Settings(where.toStdString()));
    const std::string log = rig.LogText();
    QVERIFY2(log.find("生产记录无法打开") != std::string::npos, log.c_str());
    QVERIFY2(log.find("s3cret") == std::string::npos, log.c_str());
    QCOMPARE(log.find("RecordsPath 中含有数据库密码") != std::string::npos, warned);
    QCOMPARE(log.find("~/.pgpass") != std::string::npos, warned);
  }

  void theDialogShowsTheStoreAndFollowsIt() {
    // "Today" must not end halfway through: the test runs where it is about noon now.
    const NoonZone zone;
    torvex::test::TempDir dir;
    const std::string store = dir.Path("fixture.sqlite");
    const std::string now = records::NowIso8601();
    const std::string midnight = now.substr(0, 10) + "T00:00:00" + now.substr(19);
    Write(store, Chip("K2B4", "ok", "2020-01-01T10:00:00+00:00", {{0x40, 5.0}}));  // neither today nor the batch
    Write(store, Chip("K2B4", "failed", midnight));                                 // today, before the batch
    StatsDialog dialog(store);
    Write(store, Chip("K2B4", "ok", records::NowIso8601(), {{0x80, -0.2}}));
    Write(store, Chip("K2B4", "ok", records::NowIso8601(), {{0x80, 0.2}}));
    Write(store, Chip("K2B4", "ok", records::NowIso8601(), {{0x82, 0.1}}));
    Write(store, Chip("N3W14", "failed", records::NowIso8601()));
    QVERIFY(dialog.Refresh());
    StatsCharts* c = dialog.charts();

    QCOMPARE(Categories(c->yieldChart()), (QStringList{"K2B4", "N3W14"}));
    const std::map<QString, std::vector<double>> yields{{"今日", {75.0, 0.0}}, {"本批", {100.0, 0.0}}};
    QCOMPARE(Bars(c->yieldChart()), yields);
    QCOMPARE(Categories(c->failureChart()), QStringList{"0x08 chip verify error"});
    const std::map<QString, std::vector<double>> failures{{"今日", {2.0}}, {"本批", {1.0}}};
    QCOMPARE(Bars(c->failureChart()), failures);
    QCOMPARE(c->chipCombo()->currentText(), QStringLiteral("K2B4"));
    QCOMPARE(Categories(c->trimChart()), (QStringList{"0x80", "0x82"}));
    const std::map<QString, std::vector<double>> trims{{"高速振荡器 (MHz)", {2.0, 1.0}}};
    QCOMPARE(Bars(c->trimChart()), trims);
    std::map<QString, std::vector<double>> spread = Bars(c->deviationChart());
    double deviations = 0;
    for (const double v : spread["高速振荡器 (MHz)"]) deviations += v;
    QCOMPARE(deviations, 3.0);

    // A new record shows at the next refresh; a new batch starts empty.
    Write(store, Chip("K2B4", "failed", records::NowIso8601()));
    dialog.refreshButton()->click();
    QCOMPARE(Bars(c->yieldChart())["本批"], (std::vector<double>{75.0, 0.0}));
    // Batches start at whole seconds: the new one begins after the last record's second.
    const std::string lastSecond = records::NowIso8601();
    QTRY_VERIFY_WITH_TIMEOUT(records::NowIso8601() != lastSecond, 30000);
    dialog.newBatchButton()->click();
    QVERIFY(dialog.BatchStats().yields.empty());
    QCOMPARE(Bars(c->yieldChart())["今日"], (std::vector<double>{60.0, 0.0}));
  }

  void anUnreadableStoreIsSaid() {
    torvex::test::TempDir dir;
    StatsDialog dialog(dir.Write("garbage.sqlite", std::string(4096, 'x')));
    QVERIFY(!dialog.Refresh());
    QVERIFY(dialog.statusLabel()->text().startsWith(QStringLiteral("无法读取生产记录")));
  }

  void histogramBins_data() {
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<int>("bins");
    QTest::addColumn<std::vector<int>>("counts");
    QTest::newRow("none") << std::vector<double>{} << 4 << std::vector<int>{};
    QTest::newRow("all the same: one bin") << std::vector<double>{0.5, 0.5, 0.5} << 4 << std::vector<int>{3};
    QTest::newRow("the largest in the last bin") << std::vector<double>{0, 10} << 5 << std::vector<int>{1, 0, 0, 0, 1};
    QTest::newRow("negative deviations") << std::vector<double>{-0.3, -0.1, 0.1, 0.3} << 2 << std::vector<int>{2, 2};
  }
  void histogramBins() {
    QFETCH(std::vector<double>, values);
    QFETCH(int, bins);
    QFETCH(std::vector<int>, counts);
    QCOMPARE(MakeHistogram(values, bins).counts, counts);
  }
};

QTEST_MAIN(StatisticsTest)
#include "statistics_test.moc"
