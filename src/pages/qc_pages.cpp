/*
 * Builds the three quality-control pages and ties them together. QcTestPage shows the chip name,
 * one read-only field for each TestCheck, and a large PASS, FAIL or **** verdict. Its button
 * empties the fields and then sends the chip-test message through PageHost. QcConfigPage holds the
 * expected checksum, version and date. Ticking one of its boxes enables the box's own value and
 * also, through the referenced test page, the matching result field. Expectation packs these
 * settings into a link::ChipTestExpectation. Choosing a tester model asks the user and then
 * requests firmware mode. QcCommPage shows twelve statistics entries: their captions until a read
 * arrives, and the counts after that.
 */
#include "pages/qc_pages.h"

#include "pages/hex_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "link/ui_port.h"
#include "pages/ui_text.h"

namespace torvex::pages {
namespace {

using link::TestCheck;

constexpr int kMsgChipTest = link::msg::kUser + 111;
constexpr int kMsgReadStatistics = link::msg::kUser + 113;
constexpr int kResultPoints = 45;
constexpr int kMaxVersion = 65535;

// A display-only field that other code finds by its object name.
QLineEdit* ReadOnlyEdit(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setReadOnly(true);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

QLabel* Label(const char* text, const char* name, QWidget* parent) {
  auto* l = new QLabel(parent);
  ui::SetCaption(l, text);
  // A label passed nullptr keeps Qt's empty object name.
  if (name != nullptr) l->setObjectName(QString::fromLatin1(name));
  return l;
}


}  // namespace

QcTestPage::QcTestPage(PageHost& host, QWidget* parent) : QWidget(parent), m_host(host) {
  setObjectName(QStringLiteral("QCTest"));
  m_test = new QPushButton(this);
  ui::SetCaption(m_test, ui::Text::N("检测"));
  m_test->setObjectName(QStringLiteral("qctest1067"));
  m_test->setMinimumHeight(40);
  m_chip = ReadOnlyEdit("qctest1071", this);
  // Fields are keyed by TestCheck. Only the voltage has a unit label; the other entries store
  // nullptr there.
  m_fields[TestCheck::Checksum] = {Label(ui::Text::N("校验码"), nullptr, this), ReadOnlyEdit("qctest1080", this), nullptr};
  m_fields[TestCheck::Version] = {Label(ui::Text::N("固件版本号"), "qctest1082", this), ReadOnlyEdit("qctest1072", this), nullptr};
  m_fields[TestCheck::Date] = {Label(ui::Text::N("日期"), "qctest1083", this), ReadOnlyEdit("qctest1073", this), nullptr};
  m_fields[TestCheck::Voltage] = {Label(ui::Text::N("芯片VDD电压"), "qctest1084", this), ReadOnlyEdit("qctest1075", this),
                                  Label("mV", "qctest1090", this)};

  // "****" is the neutral text. ShowVerdict below sets it again along with its colour.
  m_result = new QLabel(QStringLiteral("****"), this);
  m_result->setObjectName(QStringLiteral("qctest1085"));
  m_result->setAlignment(Qt::AlignCenter);
  // SimSun by its Chinese family name first, as Windows lists it.
  const QString simSun = QStringLiteral("宋体");  // not translated: a font family name
  QFont font(simSun);
  // Qt tries the families in order: the Chinese name matches first, and the Noto CJK families
  // serve as fallbacks where SimSun is missing.
  font.setFamilies({simSun, QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
  font.setPointSize(kResultPoints);
  m_result->setFont(font);
  m_result->setAutoFillBackground(false);

  auto* grid = new QGridLayout;
  grid->addWidget(Label(ui::Text::N("芯片型号"), nullptr, this), 0, 0);
  grid->addWidget(m_chip, 0, 1);
  int row = 1;
  // Rows follow link::kTestChecks starting at row 1, below the chip name. Each listed check must
  // be one of the four keys filled above, because operator[] would insert an entry with null
  // widgets.
  for (const TestCheck check : link::kTestChecks) {
    const Field& f = m_fields[check];
    grid->addWidget(f.label, row, 0);
    grid->addWidget(f.edit, row, 1);
    if (f.unit != nullptr) grid->addWidget(f.unit, row, 2);
    ++row;
  }
  auto* top = new QHBoxLayout;
  top->addLayout(grid, 1);
  top->addWidget(m_test, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_result, 1);

  // Only the checksum field starts enabled. The config page's constructor applies the same
  // unticked state again for these three checks.
  for (const TestCheck check : {TestCheck::Version, TestCheck::Date, TestCheck::Voltage}) EnableCheck(check, false);
  ShowVerdict(Verdict::Neutral);

  connect(m_test, &QPushButton::clicked, this, [this] {
    // The fields are cleared before the synchronous Send, so anything shown while it runs is not
    // wiped afterwards.
    ClearReadings();
    m_host.Send(kMsgChipTest);
  });
}

void QcTestPage::ClearReadings() {
  m_chip->clear();
  for (auto& [check, field] : m_fields) field.edit->clear();
}

void QcTestPage::ShowChipName(const QString& name) { m_chip->setText(name); }

// at throws std::out_of_range for a check that has no field.
void QcTestPage::ShowValue(TestCheck check, const QString& text) { m_fields.at(check).edit->setText(text); }

QLineEdit* QcTestPage::valueEdit(TestCheck check) const { return m_fields.at(check).edit; }

void QcTestPage::EnableCheck(TestCheck check, bool enabled) {
  const Field& f = m_fields.at(check);
  // unit is null for every check except the voltage, hence the null test.
  for (QWidget* w : {static_cast<QWidget*>(f.label), static_cast<QWidget*>(f.edit), static_cast<QWidget*>(f.unit)}) {
    if (w != nullptr) w->setEnabled(enabled);
  }
}

void QcTestPage::ShowVerdict(Verdict verdict) {
  // Stored so CurrentVerdict can report it.
  m_verdict = verdict;
  QPalette palette = m_result->palette();
  switch (verdict) {
    case Verdict::Fail:
      m_result->setText(QStringLiteral("FAIL"));
      palette.setColor(QPalette::WindowText, QColor(220, 20, 60));
      break;
    case Verdict::Pass:
      m_result->setText(QStringLiteral("PASS"));
      palette.setColor(QPalette::WindowText, QColor(60, 179, 113));
      break;
    case Verdict::Neutral:
      m_result->setText(QStringLiteral("****"));
      palette.setColor(QPalette::WindowText, Qt::black);
      break;
  }
  m_result->setPalette(palette);
  // repaint paints immediately, whereas update would queue the paint, so the verdict appears even
  // if the GUI thread stays busy afterwards.
  m_result->repaint();
}

// The combo shows the models in this order, so an index in it is an index here.
const std::array<const char*, 10> QcConfigPage::kTesterModels = {
    "DARA2R8", "RIRI5D80", "F2N31", "RUZE2R5", "F2Q4T23", "F2N47", "F2Q4T23B", "F2Q4T23A", "F2Q4T23C", "F2Q4TZ91",
};

// testPage is held by reference and used on every tick, so it must outlive this page.
QcConfigPage::QcConfigPage(PageHost& host, QcTestPage& testPage, QWidget* parent)
    : QWidget(parent), m_host(host), m_testPage(testPage) {
  setObjectName(QStringLiteral("QCTestConfig"));
  m_checksum = new QLineEdit(this);
  m_checksum->setObjectName(QStringLiteral("qcconfig1079"));
  InstallTestKeyFilter(m_checksum);
  m_version = new QLineEdit(this);
  m_version->setObjectName(QStringLiteral("qcconfig1076"));
  InstallTestKeyFilter(m_version);
  // The date starts at the current day.
  m_date = new QDateEdit(QDate::currentDate(), this);
  m_date->setObjectName(QStringLiteral("qcconfig1078"));
  m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  m_date->setCalendarPopup(true);

  // Records the box, its label and its optional value under the check. The box's clicked signal
  // carries the captured check to OnCheckClicked.
  auto option = [this](TestCheck check, const char* boxName, const char* text, const char* labelName, QWidget* value) {
    auto* box = new QCheckBox(this);
    box->setObjectName(QString::fromLatin1(boxName));
    m_options[check] = {box, Label(text, labelName, this), value};
    connect(box, &QCheckBox::clicked, this, [this, check](bool ticked) { OnCheckClicked(check, ticked); });
  };
  option(TestCheck::Version, "qcconfig1065", ui::Text::N("检测固件版本号"), "qcconfig1087", m_version);
  option(TestCheck::Date, "qcconfig1068", ui::Text::N("检测固件日期"), "qcconfig1088", m_date);
  option(TestCheck::Voltage, "qcconfig1070", ui::Text::N("检测电压(范围:3000~5500mv)"), "qcconfig1089", nullptr);

  m_model = new QComboBox(this);
  m_model->setObjectName(QStringLiteral("qcconfig1091"));
  for (const char* model : kTesterModels) m_model->addItem(QString::fromLatin1(model));

  auto* grid = new QGridLayout;
  grid->addWidget(Label(ui::Text::N("校验码"), nullptr, this), 0, 1);
  grid->addWidget(m_checksum, 0, 2);
  int row = 1;
  for (const TestCheck check : {TestCheck::Version, TestCheck::Date, TestCheck::Voltage}) {
    const Option& o = m_options[check];
    grid->addWidget(o.box, row, 0);
    // With no value widget, as for the voltage, the label spans columns 1 and 2.
    grid->addWidget(o.label, row, 1, 1, o.value != nullptr ? 1 : 2);
    if (o.value != nullptr) grid->addWidget(o.value, row, 2);
    ++row;
  }
  grid->addWidget(Label(ui::Text::N("测试器固件"), nullptr, this), row, 1);
  grid->addWidget(m_model, row, 2);
  grid->setColumnStretch(2, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch();

  // Starts every option unticked: its label, its value and the test page's matching field are all
  // disabled.
  for (auto& [check, o] : m_options) OnCheckClicked(check, false);
  // Only a choice the user makes asks for the firmware; filling the list does not.
  connect(m_model, &QComboBox::activated, this, [this] { OnModelChosen(); });
  connect(m_checksum, &QLineEdit::textEdited, this, [this](const QString& text) {
    // The caret is saved first because setText moves it to the end. setText does not emit
    // textEdited, so the uppercase write does not re-enter. Example: "ab1f" with the caret at 2
    // becomes "AB1F" with the caret still at 2.
    const int caret = m_checksum->cursorPosition();
    if (text != text.toUpper()) {
      m_checksum->setText(text.toUpper());
      m_checksum->setCursorPosition(caret);
    }
  });
}

QCheckBox* QcConfigPage::checkBox(TestCheck check) const { return m_options.at(check).box; }

void QcConfigPage::OnCheckClicked(TestCheck check, bool ticked) {
  const Option& o = m_options.at(check);
  o.label->setEnabled(ticked);
  if (o.value != nullptr) o.value->setEnabled(ticked);
  m_testPage.EnableCheck(check, ticked);
}

void QcConfigPage::OnModelChosen() {
  // Answering No leaves the new combo choice in place but requests nothing.
  if (!m_host.Message(ui::Text::tr("将会更新固件,是否继续"), window()->windowTitle(), Ask::Question, true)) return;
  // Set before Send, which runs synchronously, so the flag is already in place when firmware mode
  // is requested.
  m_host.Programmer().testerFirmwarePending = 1;
  m_host.Send(link::msg::kFwMode);
}

link::ChipTestExpectation QcConfigPage::Expectation() const {
  link::ChipTestExpectation e;
  // Parsing is left to link. The version is parsed even when its box is unticked; checkVersion
  // decides whether it counts.
  e.checksum = link::ParseExpectedChecksum(m_checksum->text().toStdString());
  e.checkVersion = m_options.at(TestCheck::Version).box->isChecked();
  e.version = link::ParseExpectedVersion(m_version->text().toStdString());
  e.checkDate = m_options.at(TestCheck::Date).box->isChecked();
  const QDate date = m_date->date();
  e.year = date.year();
  // Month times 100 plus day: month 3, day 7 gives 307, and month 12, day 25 gives 1225.
  e.monthDay = date.month() * 100 + date.day();
  e.checkVoltage = m_options.at(TestCheck::Voltage).box->isChecked();
  return e;
}

QcCommPage::QcCommPage(PageHost& host, QWidget* parent) : QWidget(parent), m_host(host) {
  setObjectName(QStringLiteral("CQCComm"));
  m_read = new QPushButton(this);
  ui::SetCaption(m_read, ui::Text::N("读烧录错误类型统计数据"));
  m_read->setObjectName(QStringLiteral("qccomm1030"));
  // Dialog ids of the twelve fields, in entry order.
  constexpr std::array<int, 12> kIds = {1095, 1096, 1097, 1098, 1106, 1099, 1100, 1101, 1102, 1103, 1104, 1105};
  auto* grid = new QGridLayout;
  // Two entries per row: index i goes to row i/2, column i%2, so index 5 lands in row 2, column 1.
  for (std::size_t i = 0; i < m_counts.size(); ++i) {
    auto* e = new QLineEdit(this);
    e->setReadOnly(true);
    // Object names come from kIds by index, so entry 4 is named qccomm1106.
    e->setObjectName(QStringLiteral("qccomm%1").arg(kIds[i]));
    m_counts[i] = e;
    grid->addWidget(e, static_cast<int>(i / 2), static_cast<int>(i % 2));
  }
  // m_statistics is empty at first, so the captions are shown.
  ShowCounts();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_read);
  layout->addLayout(grid);
  layout->addStretch();
  connect(m_read, &QPushButton::clicked, this, [this] { m_host.Send(kMsgReadStatistics); });
}

void QcCommPage::ShowStatistics(const link::ErrorStatistics& statistics) {
  // Kept so Retranslate can rebuild the count texts in the new language.
  m_statistics = statistics;
  ShowCounts();
}

// Rebuilds all twelve texts, either captions or counts, whichever currently applies.
void QcCommPage::Retranslate() { ShowCounts(); }

// The entries' captions until the programmer has sent its counts; the core words both.
void QcCommPage::ShowCounts() {
  // Index i selects both the entry field and the caption or statistics value shown in it.
  for (std::size_t i = 0; i < m_counts.size(); ++i) {
    m_counts[i]->setText(m_statistics ? QString::fromStdString(link::StatisticsText(i, (*m_statistics)[i]))
                                      : ui::Translate(link::kStatisticsCaptions[i]));
  }
}

}  // namespace torvex::pages
