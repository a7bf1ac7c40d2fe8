/*
 * Builds the factory-information and erase controls, keeping the chosen file path and its
 * recent-file history in the page rather than in the combo. Show copies the inputs and history
 * into the page and its widgets, and Collect writes them back. A file picked in the dialog or from
 * the combo list goes through UseFile, which updates the history, refills the combo and saves the
 * list through the host's settings at once. The three erase boxes are made mutually exclusive by
 * hand, and the sector field is enabled only while the sectors box is checked.
 */
#include "pages/init_config_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "pages/captions.h"
#include "pages/recent_combo.h"
#include "pages/ui_text.h"

namespace torvex::pages {
namespace {

constexpr char kFilter[] = "(*.bin) (*.bin)";

QString Q(const std::string& s) { return QString::fromStdString(s); }

QCheckBox* Box(int id, const char* caption, QWidget* parent) {
  auto* b = new QCheckBox(parent);
  ui::SetCaption(b, caption);
  b->setObjectName(QStringLiteral("init%1").arg(id));
  return b;
}

}  // namespace

InitConfigPage::InitConfigPage(PageHost& host, QWidget* parent) : QWidget(parent), m_host(host) {
  setObjectName(QStringLiteral("CInitConfig"));

  m_factory = Box(1065, ui::Text::N("出厂信息"), this);
  m_file = new QComboBox(this);
  m_file->setObjectName(QStringLiteral("init1107"));
  m_file->setEditable(true);
  // Only a chosen file is used: a typed path would be shown but never sent.
  m_file->lineEdit()->setReadOnly(true);
  m_file->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_file->setMinimumContentsLength(16);
  // Combo and choose button stay disabled until the factory box is checked; Collect also relies on
  // the combo's enabled state.
  m_file->setEnabled(false);
  m_choose = new QPushButton(QStringLiteral("..."), this);
  m_choose->setObjectName(QStringLiteral("init1030"));
  m_choose->setMaximumWidth(m_choose->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
  m_choose->setEnabled(false);
  m_start = new QLineEdit(QStringLiteral("1F00"), this);
  m_start->setObjectName(QStringLiteral("init1113"));
  // Read-only, so only Show changes it ("1F00" until then), and Collect reads it back as plain
  // text.
  m_start->setReadOnly(true);
  m_start->setMaximumWidth(m_start->fontMetrics().horizontalAdvance(QStringLiteral("FFFFFF")) + 12);

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(m_file, 1);
  fileRow->addWidget(m_choose);
  auto* startRow = new QHBoxLayout;
  startRow->addWidget(CaptionLabel(ui::Text::N("起始地址"), this));
  startRow->addWidget(new QLabel(QStringLiteral("0x"), this));
  startRow->addWidget(m_start);
  startRow->addStretch();

  auto* erase = new QGroupBox(this);
  ui::SetCaption(erase, ui::Text::N("擦除配置"));
  m_eraseFull = Box(1109, "Erase Full Chip", erase);
  m_eraseFull->setChecked(true);
  // Full erase starts checked and cannot be clicked, while the other two boxes and the sector
  // field start hidden.
  m_eraseFull->setEnabled(false);
  m_eraseSectors = Box(1110, "Erase Sectors", erase);
  m_eraseSectors->setVisible(false);
  m_eraseNone = Box(1111, "Do not Erase", erase);
  m_eraseNone->setVisible(false);
  m_sectors = new QLineEdit(erase);
  m_sectors->setObjectName(QStringLiteral("init1112"));
  m_sectors->setVisible(false);
  m_sectors->setEnabled(false);
  auto* eraseLayout = new QGridLayout(erase);
  eraseLayout->addWidget(m_eraseFull, 0, 0);
  eraseLayout->addWidget(m_eraseSectors, 1, 0);
  eraseLayout->addWidget(m_sectors, 1, 1);
  eraseLayout->addWidget(m_eraseNone, 2, 0);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_factory);
  layout->addLayout(fileRow);
  layout->addLayout(startRow);
  layout->addWidget(erase);
  layout->addStretch();

  // clicked comes from user clicks only, not from setChecked in Show, which therefore sets these
  // enabled states itself.
  connect(m_factory, &QCheckBox::clicked, this, [this](bool checked) {
    m_file->setEnabled(checked);
    m_choose->setEnabled(checked);
  });
  connect(m_choose, &QPushButton::clicked, this, [this] { OnChoose(); });
  // OnFileChosen reads the row against m_history, so the combo's rows must follow the history's
  // order.
  connect(m_file, &QComboBox::activated, this, [this](int index) { OnFileChosen(index); });
  for (QCheckBox* b : {m_eraseFull, m_eraseSectors, m_eraseNone}) {
    connect(b, &QCheckBox::clicked, this, [this, b] { OnEraseClicked(b); });
  }
}

QCheckBox* InitConfigPage::eraseBox(int id) const {
  // Any id other than the three erase boxes gives null.
  return id == 1109 ? m_eraseFull : id == 1110 ? m_eraseSectors : id == 1111 ? m_eraseNone : nullptr;
}

void InitConfigPage::Show(const jobs::PagesState& pages) {
  const jobs::JobInputs& in = pages.inputs;
  m_factory->setChecked(in.userDataJob);
  m_file->setEnabled(in.userDataJob);
  m_choose->setEnabled(in.userDataJob);
  // History and path are copied before FillFileCombo, which shows both of them.
  m_history = pages.initConfigHistory;
  m_path = in.userDataPath;
  FillFileCombo();
  m_start->setText(Q(in.userDataStart));
  m_eraseFull->setChecked(in.eraseFull);
  m_eraseSectors->setChecked(in.eraseSectors);
  m_eraseNone->setChecked(in.eraseNone);
  m_sectors->setEnabled(in.eraseSectors);
}

void InitConfigPage::Collect(jobs::PagesState& pages) const {
  jobs::JobInputs& in = pages.inputs;
  // The box alone is not enough: the file combo must be enabled as well.
  in.userDataJob = m_factory->isChecked() && m_file->isEnabled();
  in.userDataPath = m_path;
  in.userDataStart = m_start->text().toStdString();
  in.eraseFull = m_eraseFull->isChecked();
  in.eraseSectors = m_eraseSectors->isChecked();
  in.eraseNone = m_eraseNone->isChecked();
  pages.initConfigHistory = m_history;
}

void InitConfigPage::OnChoose() {
  const QString chosen = m_host.OpenFile(Q(m_path), QString::fromLatin1(kFilter));
  // A cancelled dialog returns empty text and leaves the path and history unchanged.
  if (!chosen.isEmpty()) UseFile(chosen.toStdString());
}

void InitConfigPage::OnFileChosen(int index) {
  // A row outside the history, such as -1, is ignored.
  if (index < 0 || index >= static_cast<int>(m_history.size())) return;
  UseFile(m_history[static_cast<std::size_t>(index)]);
}

void InitConfigPage::UseFile(const std::string& path) {
  m_path = path;
  jobs::EnterRecent(m_history, path);
  FillFileCombo();
  // The list is saved as soon as a file is picked, not only when Collect runs.
  m_host.Settings().SavePathList(jobs::PathList::InitConfig, m_history);
}

void InitConfigPage::FillFileCombo() {
  FillRecentCombo(m_file, m_history);
  // The edit text is set after the refill so that it shows m_path whatever row the refill leaves
  // current.
  m_file->setEditText(Q(m_path));
}

void InitConfigPage::OnEraseClicked(QCheckBox* box) {
  // A radio group only by these handlers: clicking the checked box clears it, leaving none.
  if (box->isChecked()) {
    for (QCheckBox* other : {m_eraseFull, m_eraseSectors, m_eraseNone}) {
      if (other != box) other->setChecked(false);
    }
  }
  // Runs on every click, so unchecking the sectors box also disables the sector field.
  m_sectors->setEnabled(m_eraseSectors->isChecked());
}

}  // namespace torvex::pages
