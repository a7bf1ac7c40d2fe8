/*
 * Reads production records from a store and hands them to StatsCharts as two periods, today and
 * the current batch. Refresh reads both periods and keeps either the results or the error, and
 * ShowRead then shows the charts or the failure text. Retranslate replays ShowRead without reading
 * again. NewBatch moves the batch start to now and then reads again.
 */
#include "app/stats_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "app/stats_charts.h"
#include "pages/ui_text.h"
#include "records/store.h"

namespace torvex::app {

using ui::Text;

// `filter` is a copy, so narrowing its start leaves the caller's filter alone.
std::optional<records::Stats> ReadStats(const std::string& where, records::Filter filter, const std::string& since,
                                        std::string& error) {
  // Of `since` and the filter's own start, the later one wins, compared as text.
  if (!since.empty() && since > filter.since) filter.since = since;
  // A location that does not start with "postgres" and does not exist on disk yields empty
  // statistics, not an error.
  if (!where.starts_with("postgres") && !std::filesystem::exists(where)) return records::Stats{};
  const std::unique_ptr<records::Store> store = records::OpenStoreToRead(where, error);
  if (!store) return std::nullopt;
  const std::optional<std::vector<records::Attempt>> list = store->List(filter, error);
  if (!list) return std::nullopt;
  return records::Compute(*list);
}

StatsDialog::StatsDialog(std::string where, QWidget* parent)
    : QDialog(parent), m_where(std::move(where)), m_batchStart(records::NowIso8601()) {
  ui::SetCaption(this, Text::N("生产统计"));
  m_charts = new StatsCharts;
  m_status = new QLabel;
  m_status->setObjectName(QStringLiteral("statsStatus"));
  m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_refresh = new QPushButton;
  ui::SetCaption(m_refresh, Text::N("刷新"));
  m_newBatch = new QPushButton;
  ui::SetCaption(m_newBatch, Text::N("新批次"));
  auto* top = new QHBoxLayout;
  top->addWidget(m_status, 1);
  top->addWidget(m_newBatch);
  top->addWidget(m_refresh);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_charts, 1);
  connect(m_refresh, &QPushButton::clicked, this, [this] { Refresh(); });
  connect(m_newBatch, &QPushButton::clicked, this, [this] { NewBatch(); });
  resize(1000, 720);
}

void StatsDialog::NewBatch() {
  m_batchStart = records::NowIso8601();
  Refresh();
}

bool StatsDialog::Refresh() {
  std::string error;
  // Today as the station's calendar has it: the date part of local time.
  const std::string today = records::NowIso8601().substr(0, 10);
  std::optional<records::Stats> day = ReadStats(m_where, {}, today, error);
  // The batch is read only when the day's read worked, so `error` holds the message of whichever
  // read failed.
  std::optional<records::Stats> batch = day ? ReadStats(m_where, {}, m_batchStart, error) : std::nullopt;
  // Set even on failure, so Retranslate also redraws the error text.
  m_read = true;
  if (!day || !batch) {
    m_readError = error;
    ShowRead();
    return false;
  }
  // On failure, m_today and m_batch keep the statistics of the last good read.
  m_readError.reset();
  m_today = std::move(*day);
  m_batch = std::move(*batch);
  ShowRead();
  return true;
}

void StatsDialog::ShowRead() {
  // The charts are left as they were, and only the status line reports the error.
  if (m_readError) {
    m_status->setText(Text::tr("无法读取生产记录 %1: %2").arg(QString::fromStdString(m_where),
                                                              QString::fromStdString(*m_readError)));
    return;
  }
  m_status->setText(Text::tr("记录: %1    本批开始: %2")
                        .arg(QString::fromStdString(m_where), QString::fromStdString(m_batchStart)));
  m_charts->Show(m_today, m_batch, Text::tr("今日"), Text::tr("本批"));
}

void StatsDialog::Retranslate() {
  m_charts->Retitle();
  if (m_read) ShowRead();
}

}  // namespace torvex::app
