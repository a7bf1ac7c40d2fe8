/*
 * Turns records::Stats into four bar charts. Two compare a recent set with a batch: yield per chip
 * and failures per step. The other two cover one chosen chip: the spread of its trim codes and a
 * histogram of its frequency deviations. Show computes the first two, stores the batch and its
 * caption, refills the chip combo and then calls ShowHistograms, which a change of the combo's
 * index also triggers. Every chart is drawn by Bars, which swaps in a fresh chart that inherits
 * only the old title, so titles must be set before Bars runs.
 */
#include "app/stats_charts.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "pages/ui_text.h"

namespace torvex::app {
namespace {

using ui::Text;

// Only marked with Text::N here and translated at each use through Text::tr, so Retitle and
// ShowHistograms produce the titles in the current language.
constexpr const char* kYieldTitle = Text::N("良率 (%)");
constexpr const char* kFailureTitle = Text::N("失败步骤");
constexpr const char* kTrimTitle = Text::N("振荡器校准值分布");
constexpr const char* kDeviationTitle = Text::N("频率偏差分布 (%)");

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Settings shared by every chart. Bars calls this again on each redraw, so they survive the chart
// being replaced.
QChart* NewChart(const QString& title) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  return chart;
}

// Bars by category, one set per series; `horizontal` puts the categories on the left.
// The view gets a new chart each time: a chart whose axes are swapped in place keeps drawing
// the old ones' labels.
void Bars(QChartView* view, const QStringList& categories, const std::vector<std::pair<QString, std::vector<double>>>& sets,
          bool horizontal, double max, const QString& valueFormat) {
  // The new chart takes the old title, and the old chart is deleted only once the view holds the
  // new one, so any title set on the view's chart before this call is what the new chart shows.
  QChart* old = view->chart();
  QChart* chart = NewChart(old->title());
  view->setChart(chart);
  delete old;
  // The series, its sets and both axes go to the chart through addSeries and addAxis, so deleting
  // the chart on the next call frees them with it.
  QAbstractBarSeries* series = horizontal ? static_cast<QAbstractBarSeries*>(new QHorizontalBarSeries)
                                          : static_cast<QAbstractBarSeries*>(new QBarSeries);
  // Each pair is one legend entry, and its values must line up with `categories`, one value per
  // category.
  for (const auto& [name, values] : sets) {
    auto* set = new QBarSet(name);
    for (const double v : values) *set << v;
    series->append(set);
  }
  series->setLabelsVisible(true);
  series->setLabelsFormat(valueFormat);
  chart->addSeries(series);
  auto* categoryAxis = new QBarCategoryAxis;
  // With no categories, a single placeholder category keeps the axis drawable.
  categoryAxis->append(categories.isEmpty() ? QStringList{Text::tr("(无记录)")} : categories);
  // Many narrow bars: their names stand upright instead of being cut short.
  constexpr int kUprightFrom = 8;
  if (!horizontal && categories.size() >= kUprightFrom) categoryAxis->setLabelsAngle(-90);
  // Whole-number ticks: the values are counts and percentages.
  auto* valueAxis = new QValueAxis;
  // Rounds `max` up to a whole number and splits it into about five steps, ending on a multiple of
  // the step. For max 100: top 100, step 20, range 0..100. For max 7: top 7, step 2, range 0..8
  // with ticks at 0, 2, 4, 6 and 8. A max of 0 or below still gives 0..1.
  const int top = std::max(1, static_cast<int>(std::ceil(max)));
  const int step = std::max(1, (top + 4) / 5);
  valueAxis->setRange(0, ((top + step - 1) / step) * step);
  valueAxis->setTickType(QValueAxis::TicksDynamic);
  valueAxis->setTickAnchor(0);
  valueAxis->setTickInterval(step);
  valueAxis->setLabelFormat(QStringLiteral("%d"));
  chart->addAxis(categoryAxis, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
  chart->addAxis(valueAxis, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
  series->attachAxis(categoryAxis);
  series->attachAxis(valueAxis);
}

// Yield per chip over all its firmwares: OK of the decided attempts, in percent.
std::map<std::string, double> YieldByChip(const records::Stats& s) {
  // first is the OK count and second the decided attempts (attempts minus interrupted), both
  // summed over every YieldRow of the chip.
  std::map<std::string, std::pair<int, int>> okDecided;
  for (const records::YieldRow& y : s.yields) {
    okDecided[y.chip].first += y.ok;
    okDecided[y.chip].second += y.attempts - y.interrupted;
  }
  std::map<std::string, double> out;
  // One decimal, as the bar labels show it.
  for (const auto& [chip, n] : okDecided) out[chip] = n.second > 0 ? std::round(1000.0 * n.first / n.second) / 10 : 0.0;
  return out;
}

// A negative status carries no code, so only the gloss is shown. Otherwise the code comes first as
// at least two upper-case hex digits, e.g. status 10 gives "0x0A" followed by the gloss.
QString StepName(const records::StepRow& f) {
  if (f.status < 0) return Q(f.gloss);
  return QStringLiteral("0x%1 %2").arg(QString::number(f.status, 16).rightJustified(2, QLatin1Char('0')).toUpper(),
                                        Q(f.gloss));
}

// Rows whose names come out equal are summed into one category, and the map orders the categories
// by name.
std::map<QString, double> FailuresByStep(const records::Stats& s) {
  std::map<QString, double> out;
  for (const records::StepRow& f : s.failures) out[StepName(f)] += f.count;
  return out;
}

// A known kind gets its translated name from the table, and any other kind shows as its raw text.
// A non-empty unit is appended in parentheses, so kind "x" with unit "mV" gives "x (mV)".
QString KindName(const std::string& kind, const std::string& unit) {
  static const std::map<std::string, const char*> names = {
      {"fast_osc", Text::N("高速振荡器")}, {"slow_osc", Text::N("低速振荡器")},
      {"voltage", Text::N("参考电压")}, {"bor", "BOR"}};
  const auto it = names.find(kind);
  const QString name = it == names.end() ? Q(kind) : ui::Translate(it->second);
  return unit.empty() ? name : name + QStringLiteral(" (") + Q(unit) + QLatin1Char(')');
}

// Each view starts with an empty chart that carries only the title; the first Bars call replaces
// it.
QChartView* View(const QString& title) {
  auto* view = new QChartView(NewChart(title));
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumSize(420, 280);
  return view;
}

}  // namespace

// Returns 0 when there is one bin or none. Otherwise it takes the floor of the offset from `low`
// in bin widths, clamped to the bins. With low 1, width 2 and two bins, value 2.9 gives
// floor(0.95)=0 and value 5 gives floor(2)=2, which clamps to bin 1.
int Histogram::Bin(double value) const {
  const int last = static_cast<int>(counts.size()) - 1;
  if (width <= 0.0 || last <= 0) return 0;
  // The largest value belongs to the last bin, not one past it.
  return std::clamp(static_cast<int>(std::floor((value - low) / width)), 0, last);
}

// Empty input or fewer than one bin yields an empty Histogram with no counts and no centres. Equal
// values collapse to one bin of width 0, centred on that value. For values {1, 2, 5} in 3 bins:
// span 4, width 4/3, centres 1.667, 3 and 4.333, and counts {2, 0, 1}, since 5 computes to bin 3
// and is clamped to 2.
Histogram MakeHistogram(const std::vector<double>& values, int bins) {
  Histogram h;
  if (values.empty() || bins < 1) return h;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double span = *hi - *lo;
  if (span <= 0.0) bins = 1;
  h.low = *lo;
  h.width = bins == 1 ? 0.0 : span / bins;
  h.counts.assign(static_cast<std::size_t>(bins), 0);
  for (int i = 0; i < bins; ++i) h.centres.push_back(bins == 1 ? *lo : *lo + h.width * (i + 0.5));
  for (const double v : values) ++h.counts[static_cast<std::size_t>(h.Bin(v))];
  return h;
}

// Four chart views in a 2×2 grid sit above the chip selector.
StatsCharts::StatsCharts(QWidget* parent) : QWidget(parent) {
  m_yield = View(Text::tr(kYieldTitle));
  m_failures = View(Text::tr(kFailureTitle));
  m_trims = View(Text::tr(kTrimTitle));
  m_deviations = View(Text::tr(kDeviationTitle));
  m_chip = new QComboBox;
  m_chip->setObjectName(QStringLiteral("statsChip"));
  m_chip->setMinimumContentsLength(10);

  auto* grid = new QGridLayout;
  grid->addWidget(m_yield, 0, 0);
  grid->addWidget(m_failures, 0, 1);
  grid->addWidget(m_trims, 1, 0);
  grid->addWidget(m_deviations, 1, 1);
  auto* chipRow = new QHBoxLayout;
  auto* chipLabel = new QLabel;
  ui::SetCaption(chipLabel, Text::N("芯片:"));
  chipRow->addWidget(chipLabel);
  chipRow->addWidget(m_chip);
  chipRow->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addLayout(grid, 1);
  layout->addLayout(chipRow);
  // Show blocks this signal while it refills the list and then calls ShowHistograms once itself.
  connect(m_chip, &QComboBox::currentIndexChanged, this, [this] { ShowHistograms(); });
}

// Each accessor returns the view's current chart. Bars deletes and replaces that chart, so it must
// be fetched again after every redraw.
QChart* StatsCharts::yieldChart() const { return m_yield->chart(); }
QChart* StatsCharts::failureChart() const { return m_failures->chart(); }
QChart* StatsCharts::trimChart() const { return m_trims->chart(); }
QChart* StatsCharts::deviationChart() const { return m_deviations->chart(); }

// The yield and failure bars keep the series captions of the last Show; only their titles change
// here. The histograms are redrawn in full, which also retitles them and renames their kinds.
void StatsCharts::Retitle() {
  m_yield->chart()->setTitle(Text::tr(kYieldTitle));
  m_failures->chart()->setTitle(Text::tr(kFailureTitle));
  ShowHistograms();
}

void StatsCharts::Show(const records::Stats& recent, const records::Stats& batch, const QString& recentCaption,
                       const QString& batchCaption) {
  // Yield: one bar per chip and period.
  const std::map<std::string, double> recentYield = YieldByChip(recent);
  const std::map<std::string, double> batchYield = YieldByChip(batch);
  // The categories are the union of chips from both periods, and a chip missing from one period
  // gets 0 there.
  std::set<std::string> chips;
  for (const auto& [chip, y] : recentYield) chips.insert(chip);
  for (const auto& [chip, y] : batchYield) chips.insert(chip);
  QStringList categories;
  std::vector<double> recentValues;
  std::vector<double> batchValues;
  for (const std::string& chip : chips) {
    categories << Q(chip);
    recentValues.push_back(recentYield.contains(chip) ? recentYield.at(chip) : 0.0);
    batchValues.push_back(batchYield.contains(chip) ? batchYield.at(chip) : 0.0);
  }
  // The fixed max of 100 keeps the yield axis at 0..100, and each label gets a percent sign.
  Bars(m_yield, categories, {{recentCaption, recentValues}, {batchCaption, batchValues}}, false, 100,
       QStringLiteral("@value%"));

  // Failures by step, over all chips.
  const std::map<QString, double> recentFailures = FailuresByStep(recent);
  const std::map<QString, double> batchFailures = FailuresByStep(batch);
  std::set<QString> steps;
  for (const auto& [step, n] : recentFailures) steps.insert(step);
  for (const auto& [step, n] : batchFailures) steps.insert(step);
  categories.clear();
  recentValues.clear();
  batchValues.clear();
  // Tracks the largest count of either period; Bars then gets one more than that.
  double most = 0;
  for (const QString& step : steps) {
    categories << step;
    recentValues.push_back(recentFailures.contains(step) ? recentFailures.at(step) : 0.0);
    batchValues.push_back(batchFailures.contains(step) ? batchFailures.at(step) : 0.0);
    most = std::max({most, recentValues.back(), batchValues.back()});
  }
  Bars(m_failures, categories, {{recentCaption, recentValues}, {batchCaption, batchValues}}, true, most + 1,
       QStringLiteral("@value"));

  // The histograms are of the batch, for the chosen chip.
  m_batch = batch;
  // The batch and its caption are stored so ShowHistograms can redraw on a chip change without
  // another Show.
  m_batchCaption = batchCaption;
  // The previous choice is read before the list is cleared. It is selected again if the new batch
  // still has calibrations for that chip. Otherwise the first chip is selected, or none (-1) when
  // the batch has no calibrations.
  const QString chosen = m_chip->currentText();
  std::set<std::string> calibrated;
  for (const records::CalibrationRow& c : batch.calibrations) calibrated.insert(c.chip);
  {
    // Without the blocker, clear and each addItem would run ShowHistograms against a half-built
    // list.
    const QSignalBlocker block(m_chip);
    m_chip->clear();
    for (const std::string& chip : calibrated) m_chip->addItem(Q(chip));
    const int again = m_chip->findText(chosen);
    m_chip->setCurrentIndex(again >= 0 ? again : (m_chip->count() > 0 ? 0 : -1));
  }
  ShowHistograms();
}

void StatsCharts::ShowHistograms() {
  // With no selection the name is empty, and the titles get no suffix.
  const std::string chip = m_chip->currentText().toStdString();
  std::vector<const records::CalibrationRow*> rows;
  for (const records::CalibrationRow& c : m_batch.calibrations) {
    // Only the two oscillator kinds are charted; other calibration kinds are skipped.
    if (c.chip == chip && (c.kind == "fast_osc" || c.kind == "slow_osc")) rows.push_back(&c);
  }
  const QString suffix = chip.empty() ? QString() : QStringLiteral(" — %1, %2").arg(Q(chip), m_batchCaption);
  // Set on the current charts before Bars, which carries each title over into the chart it builds.
  m_trims->chart()->setTitle(Text::tr(kTrimTitle) + suffix);
  m_deviations->chart()->setTitle(Text::tr(kDeviationTitle) + suffix);

  // Trim codes: one category per code any oscillator used.
  std::set<int> codes;
  // The union of codes over all oscillators gives ascending categories. An oscillator that never
  // used a code gets 0 there.
  for (const records::CalibrationRow* r : rows) {
    for (const auto& [code, n] : r->trimCodes) codes.insert(code);
  }
  QStringList categories;
  // Shown as at least two lower-case hex digits, e.g. 10 as "0x0a".
  for (const int code : codes) categories << QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0'));
  std::vector<std::pair<QString, std::vector<double>>> sets;
  double most = 0;
  for (const records::CalibrationRow* r : rows) {
    std::vector<double> values;
    for (const int code : codes) {
      const auto it = r->trimCodes.find(code);
      values.push_back(it == r->trimCodes.end() ? 0.0 : it->second);
      most = std::max(most, values.back());
    }
    // One set per oscillator row, named by its kind and unit.
    sets.push_back({KindName(r->kind, r->unit), values});
  }
  Bars(m_trims, categories, sets, false, most + 1, QStringLiteral("@value"));

  // Deviations: the same bins for every oscillator, so their bars line up.
  std::vector<double> all;
  // All rows' deviations are pooled only to fix the bins. Each row is then counted separately into
  // those same bins.
  for (const records::CalibrationRow* r : rows) all.insert(all.end(), r->deviations.begin(), r->deviations.end());
  constexpr int kMaxBins = 12;
  // The bin count grows with the square root of the sample count and stays between 1 and 12. 30
  // values give ceil(5.48)=6 bins; 200 values would give 15 and are held at 12. With no values
  // MakeHistogram returns no bins, and the chart shows only the placeholder category.
  const int bins = std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(all.size())))), 1, kMaxBins);
  const Histogram shape = MakeHistogram(all, bins);
  categories.clear();
  // Each category is its bin's centre with three decimals.
  for (const double c : shape.centres) categories << QString::number(c, 'f', 3);
  sets.clear();
  most = 0;
  for (const records::CalibrationRow* r : rows) {
    std::vector<double> values(shape.counts.size(), 0.0);
    // Bin clamps, so every deviation of a row lands in one of the shared bins.
    for (const double v : r->deviations) values[static_cast<std::size_t>(shape.Bin(v))] += 1;
    for (const double v : values) most = std::max(most, v);
    sets.push_back({KindName(r->kind, r->unit), values});
  }
  Bars(m_deviations, categories, sets, false, most + 1, QStringLiteral("@value"));
}

}  // namespace torvex::app
