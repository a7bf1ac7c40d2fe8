// The production statistics as charts: yield per chip today and in this batch, failures by
// step, and per chip the spread of oscillator trim codes and of the frequency deviation. Built
// from records::Stats only, so the window's dialog and torvex-plot draw the same thing.
#pragma once

#include <QString>
#include <QWidget>

#include <string>

#include "records/stats.h"

class QChart;
class QChartView;
class QComboBox;
class QLabel;

namespace torvex::app {

class StatsCharts final : public QWidget {
  Q_OBJECT

 public:
  explicit StatsCharts(QWidget* parent = nullptr);

  // `recent` is today's records, `batch` those of the batch (or of a chosen selection, named by
  // `batchCaption`). The chip the histograms showed stays chosen while it has calibrations.
  void Show(const records::Stats& recent, const records::Stats& batch, const QString& recentCaption,
            const QString& batchCaption);

  // The titles and the histograms in the current language; the bars keep their series' names
  // until the next Show.
  void Retitle();

  QComboBox* chipCombo() const { return m_chip; }
  QChart* yieldChart() const;
  QChart* failureChart() const;
  QChart* trimChart() const;
  QChart* deviationChart() const;

 private:
  void ShowHistograms();

  QComboBox* m_chip = nullptr;
  QChartView* m_yield = nullptr;
  QChartView* m_failures = nullptr;
  QChartView* m_trims = nullptr;
  QChartView* m_deviations = nullptr;
  records::Stats m_batch;
  QString m_batchCaption;
};

// The deviations as a histogram: `bins` equal bins from the smallest to the largest value (one
// bin when they are all the same); the counts and each bin's centre.
struct Histogram {
  std::vector<int> counts;
  std::vector<double> centres;
  double low = 0.0;
  double width = 0.0;  // 0: one bin
  // The bin `value` falls in; values outside the range go to the nearest end.
  int Bin(double value) const;
};
Histogram MakeHistogram(const std::vector<double>& values, int bins);

}  // namespace torvex::app
