// The "生产统计" dialog: the charts of today's records and of this batch's (since the window
// started, or since "新批次"), read again from the store whenever a record is written.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "records/stats.h"

class QLabel;
class QPushButton;

namespace torvex::app {

class StatsCharts;

class StatsDialog final : public QDialog {
  Q_OBJECT

 public:
  // `where`: the store's path or URI. The batch starts now.
  StatsDialog(std::string where, QWidget* parent = nullptr);

  // Reads the store again and redraws; false (and says so in the dialog) when it cannot be read.
  bool Refresh();
  // A new batch from now on.
  void NewBatch();
  // Everything in the current language, from what was read last (the store is not read again).
  void Retranslate();

  StatsCharts* charts() const { return m_charts; }
  QPushButton* refreshButton() const { return m_refresh; }
  QPushButton* newBatchButton() const { return m_newBatch; }
  QLabel* statusLabel() const { return m_status; }
  const records::Stats& BatchStats() const { return m_batch; }
  const records::Stats& TodayStats() const { return m_today; }
  const std::string& BatchStart() const { return m_batchStart; }

 private:
  void ShowRead();  // what was read last, or why nothing could be

  std::optional<std::string> m_readError;  // unset: read (or not yet asked)
  bool m_read = false;
  std::string m_where;
  std::string m_batchStart;
  records::Stats m_today;
  records::Stats m_batch;
  StatsCharts* m_charts = nullptr;
  QLabel* m_status = nullptr;
  QPushButton* m_refresh = nullptr;
  QPushButton* m_newBatch = nullptr;
};

// The records since `since` (empty: all) that match `filter`, as statistics. An absent SQLite
// file is a station that has not programmed yet: no records, no error.
std::optional<records::Stats> ReadStats(const std::string& where, records::Filter filter, const std::string& since,
                                        std::string& error);

}  // namespace torvex::app
