/*
 * Builds the programming page's widgets and moves their values to and from the shared
 * jobs::PagesState. The constructor lays out the button row, the calibration group and the UID
 * group, and wires the three job buttons to the send callback, whose result is ignored here. Show
 * writes the state into the controls and Collect reads them back. The AUTO box, the enabled state
 * of the voltage field and the saved voltage text all pass through that state, so a Show after a
 * Collect restores them together. The calibration caption is kept as received so Retranslate can
 * rebuild it in the current language.
 */
#include "pages/isp_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "link/ui_port.h"
#include "pages/captions.h"
#include "pages/hex_edit.h"
#include "pages/ui_text.h"

namespace torvex::pages {
namespace {

// Longest voltage text OnVoltageEdited keeps; the default "4.500" is exactly five characters.
constexpr int kVoltageChars = 5;
constexpr int kMsgReset = link::msg::kUser + 200;
constexpr int kMsgProgram = link::msg::kUser + 104;
// The combo gets these items in this order, and Show and Collect exchange only the index, so
// reordering changes what a stored freqIndex means.
const char* const kFrequencies[] = {"8mhz", "10mhz", "11.0592mhz", "12mhz", "13.56mhz",
                                    "16mhz", "20mhz", "22.1184mhz", "24mhz"};

// The calibration group's caption as the chip selection writes it, with the chip's name for %1.
constexpr const char* kCalibrationTitle = ui::Text::N("CHIP:%1 校准信息");

// Qt's fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The chip selection hands the caption over written out; the name is taken out of it again so
// the caption can follow the language. A caption of another form is shown as it is.
QString CalibrationTitle(const std::string& caption) {
  const QString shown = Q(caption);
  const QString pattern = QString::fromUtf8(kCalibrationTitle);
  // For the pattern "CHIP:%1 校准信息", before is "CHIP:" and after is " 校准信息"; the two characters of
  // %1 belong to neither.
  const qsizetype at = pattern.indexOf(QStringLiteral("%1"));
  const QString before = pattern.left(at);
  const QString after = pattern.mid(at + 2);
  // The length test stops the prefix and suffix from overlapping: a caption shorter than both
  // together cannot hold them side by side, even if it starts with one and ends with the other.
  if (shown.size() < before.size() + after.size() || !shown.startsWith(before) || !shown.endsWith(after)) {
    return ui::Translate(caption);
  }
  // Example: "CHIP:ABC 校准信息" yields the name "ABC", which goes into the translated pattern. A
  // caption with nothing between the two parts gives an empty name.
  return ui::Translate(kCalibrationTitle).arg(shown.mid(before.size(), shown.size() - before.size() - after.size()));
}

// A flat, icon-only button with a 40 by 40 icon, found by its object name.
QPushButton* IconButton(const char* icon, const char* name, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setIcon(QIcon(QString::fromLatin1(icon)));
  b->setIconSize(QSize(40, 40));
  b->setFlat(true);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// A UID field: typing takes up to eight base-16 digits; pasted text comes in as it is and the
// job reads what base-16 number it can from it.
QLineEdit* UidEdit(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  InstallUidKeyFilter(e);
  return e;
}

}  // namespace

IspPage::IspPage(std::function<long long(int)> send, QWidget* parent) : QWidget(parent), m_send(std::move(send)) {
  setObjectName(QStringLiteral("CMyISP"));
  m_connect = ui::Captioned(new QPushButton(this), ui::Text::N("烧录器连接"));
  m_connect->setObjectName(QStringLiteral("isp1021"));
  m_connect->setIcon(QIcon(QStringLiteral(":/icons/icon135.svg")));
  m_program = ui::Captioned(new QPushButton(this), ui::Text::N("烧录"));
  m_program->setObjectName(QStringLiteral("isp1042"));
  // Program and the link icon start disabled. Nothing in this page enables them again; they are
  // reachable through the public getters.
  m_program->setEnabled(false);
  m_reset = ui::Captioned(new QPushButton(this), ui::Text::N("复位"));
  m_reset->setObjectName(QStringLiteral("isp1052"));
  m_linkIcon = IconButton(":/icons/icon139.svg", "isp1030", this);
  m_linkIcon->setEnabled(false);
  m_face = IconButton(":/icons/icon147.svg", "isp1033", this);

  m_calibration = new QGroupBox(this);
  // A default-constructed PagesState supplies the starting caption, and Show replaces it later.
  m_calibrationCaption = jobs::PagesState().calibrationGroup;
  m_calibration->setTitle(CalibrationTitle(m_calibrationCaption));
  m_calibration->setObjectName(QStringLiteral("isp1041"));
  // The oscillator field keeps this text; neither Show nor Collect reads or writes it.
  m_oscillator = new QLineEdit(QStringLiteral("20MHz"), m_calibration);
  m_oscillator->setObjectName(QStringLiteral("isp1031"));
  m_freq = new QComboBox(m_calibration);
  m_freq->setObjectName(QStringLiteral("isp1045"));
  for (const char* f : kFrequencies) m_freq->addItem(QString::fromLatin1(f));
  m_voltage = new QLineEdit(QStringLiteral("4.500"), m_calibration);
  m_voltage->setObjectName(QStringLiteral("isp1032"));
  m_auto = new QCheckBox(QStringLiteral("AUTO"), m_calibration);
  m_auto->setObjectName(QStringLiteral("isp1065"));
  auto* cal = new QGridLayout(m_calibration);
  cal->addWidget(CaptionLabel(ui::Text::N("频率"), m_calibration), 0, 0);
  cal->addWidget(m_oscillator, 0, 1);
  cal->addWidget(m_freq, 0, 2, 1, 2);
  cal->addWidget(CaptionLabel(ui::Text::N("4.5v电压"), m_calibration), 1, 0);
  cal->addWidget(m_voltage, 1, 1);
  cal->addWidget(m_auto, 1, 2);

  m_uidGroup = new QGroupBox(QStringLiteral("UID"), this);
  m_uidGroup->setObjectName(QStringLiteral("isp1046"));
  m_uidBatchLabel = CaptionLabel(ui::Text::N("批号(4Byte)"), m_uidGroup);
  m_uidIncrementLabel = CaptionLabel(ui::Text::N("增量(4Byte)"), m_uidGroup);
  m_uidBatch = UidEdit("isp1043", m_uidGroup);
  m_uidIncrement = UidEdit("isp1044", m_uidGroup);
  auto* uid = new QGridLayout(m_uidGroup);
  uid->addWidget(m_uidBatchLabel, 0, 0);
  uid->addWidget(m_uidBatch, 0, 1);
  uid->addWidget(m_uidIncrementLabel, 1, 0);
  uid->addWidget(m_uidIncrement, 1, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_linkIcon);
  buttons->addWidget(m_connect);
  buttons->addWidget(m_program);
  buttons->addWidget(m_reset);
  buttons->addStretch();
  buttons->addWidget(m_face);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(m_calibration);
  layout->addWidget(m_uidGroup);
  layout->addStretch();

  // Each button calls send with its own message number, and the returned value is discarded.
  connect(m_connect, &QPushButton::clicked, this, [this] { m_send(link::msg::kConnectToggle); });
  connect(m_program, &QPushButton::clicked, this, [this] { m_send(kMsgProgram); });
  connect(m_reset, &QPushButton::clicked, this, [this] { m_send(kMsgReset); });
  // textChanged also fires for setText, so the text written by Show and by the AUTO swap goes
  // through the length check too. "AUTO" has four characters and passes untouched.
  connect(m_voltage, &QLineEdit::textChanged, this, &IspPage::OnVoltageEdited);
  connect(m_auto, &QCheckBox::clicked, this, &IspPage::OnAutoClicked);
}

void IspPage::OnVoltageEdited(const QString& text) {
  // Example: typing "4.5001" leaves "4.500" with the caret after the last character. The setText
  // below fires textChanged again, but the five-character text returns at this test, so the
  // handler nests only once.
  if (text.size() <= kVoltageChars) return;
  m_voltage->setText(text.left(kVoltageChars));
  m_voltage->setCursorPosition(kVoltageChars);
}

void IspPage::OnAutoClicked(bool checked) {
  if (checked) {
    // The typed value is kept before "AUTO" replaces it, so unticking brings it back. Collect
    // stores it in savedVoltageText.
    m_savedVoltage = m_voltage->text();
    m_voltage->setText(QStringLiteral("AUTO"));
  } else {
    m_voltage->setText(m_savedVoltage);
  }
  // While AUTO is ticked the field is disabled, and Collect reports this through voltageEnabled.
  m_voltage->setEnabled(!checked);
}

void IspPage::SetFace(bool success) {
  // icon147 marks success and icon146 failure, and the tooltip reads OK or NG to match.
  m_face->setIcon(QIcon(success ? QStringLiteral(":/icons/icon147.svg") : QStringLiteral(":/icons/icon146.svg")));
  m_face->setToolTip(success ? QStringLiteral("OK") : QStringLiteral("NG"));
  m_face->setEnabled(true);
  m_face->show();
}

// The icon stays as it was; only the tooltip and the enabled state change, and the button is not
// hidden.
void IspPage::ClearFace() {
  m_face->setToolTip(QString());
  m_face->setEnabled(false);
}

void IspPage::Show(const jobs::PagesState& pages) {
  const jobs::JobInputs& in = pages.inputs;
  m_calibrationCaption = pages.calibrationGroup;
  m_calibration->setTitle(CalibrationTitle(m_calibrationCaption));
  m_freq->setCurrentIndex(in.freqIndex);
  m_freq->setEnabled(pages.freqEnabled);
  // uidShown shows or hides the group and each of its widgets one by one.
  for (QWidget* w : {static_cast<QWidget*>(m_uidGroup), static_cast<QWidget*>(m_uidBatch),
                     static_cast<QWidget*>(m_uidIncrement), static_cast<QWidget*>(m_uidBatchLabel),
                     static_cast<QWidget*>(m_uidIncrementLabel)}) {
    w->setVisible(pages.uidShown);
  }
  m_uidBatch->setText(Q(in.uidBatch));
  m_uidIncrement->setText(Q(in.uidIncrement));
  m_voltage->setText(Q(in.voltage));
  m_voltage->setEnabled(pages.voltageEnabled);
  // setChecked does not emit clicked, so OnAutoClicked does not run here and the voltage text just
  // written stays as it is.
  m_auto->setChecked(in.autoVoltage);
  // Restored separately, so a later untick brings back the text that was saved before AUTO was
  // ticked.
  m_savedVoltage = Q(pages.savedVoltageText);
}

// Only the calibration caption is built with an argument, so it is rebuilt here from the stored
// original caption.
void IspPage::Retranslate() { m_calibration->setTitle(CalibrationTitle(m_calibrationCaption)); }

void IspPage::Collect(jobs::PagesState& pages) const {
  jobs::JobInputs& in = pages.inputs;
  in.freqIndex = m_freq->currentIndex();
  in.uidBatch = m_uidBatch->text().toStdString();
  in.uidIncrement = m_uidIncrement->text().toStdString();
  in.voltage = m_voltage->text().toStdString();
  in.autoVoltage = m_auto->isChecked();
  // Read from the widget, so a disabled field caused by AUTO survives the next Show.
  pages.voltageEnabled = m_voltage->isEnabled();
  pages.savedVoltageText = m_savedVoltage.toStdString();
}

}  // namespace torvex::pages
