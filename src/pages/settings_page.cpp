/*
 * Builds the settings page in three groups: EEPROM, job and calibration. Each control gets the
 * object name "set<id>", so Control<T>(id) can find it. Show copies a PagesState into the controls
 * and Collect reads the same fields back, including which controls are enabled, so the two must be
 * changed together. The EEPROM file choice, the CKOE pin and the two calibration flags go to the
 * host's settings as soon as the operator changes them. The two command buttons send a message
 * through the host, and both number fields pass every change through a digit filter.
 */
#include "pages/settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "link/ui_port.h"
#include "pages/captions.h"
#include "pages/recent_combo.h"
#include "pages/ui_text.h"

namespace torvex::pages {
namespace {

// These are the message numbers sent through the host: the voltage command carries two arguments,
// the read command none.
constexpr int kMsgEeVoltage = link::msg::kUser + 109;
constexpr int kMsgEepromRead = link::msg::kUser + 120;
constexpr int kDigitsMax = 6;
constexpr char kEepromFilter[] = "(*.bin) (*.bin)";
// The combo entries follow these arrays' order, so in.firmwareSelect and in.clockIndex are
// positions in them.
const char* const kFirmwareKinds[] = {ui::Text::N("测试固件"), ui::Text::N("检空片固件"), ui::Text::N("烧录固件")};
const char* const kClocks[] = {"005 KHZ", "015 KHZ", "050 KHZ", "100 KHZ"};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Sets the object name that SettingsPage::Control looks up, so id 1065 becomes "set1065".
template <typename T>
T* Named(T* widget, int id) {
  widget->setObjectName(QStringLiteral("set%1").arg(id));
  return widget;
}

QComboBox* ListCombo(int id, std::initializer_list<const char*> items, QWidget* parent) {
  auto* combo = Named(new QComboBox(parent), id);
  AddItems(combo, items);
  return combo;
}

// An index at or past the end clears the selection instead of keeping the old one; for example, a
// stored clockIndex of 4 on the four-item clock list selects nothing.
void Select(QComboBox* combo, int index) { combo->setCurrentIndex(index < combo->count() ? index : -1); }

}  // namespace

SettingsPage::SettingsPage(PageHost& host, QWidget* parent) : QWidget(parent), m_host(host) {
  setObjectName(QStringLiteral("CMySeting"));

  auto* eepromGroup = new QGroupBox(QStringLiteral("EEPROM"), this);
  m_eepromJob = Named(ui::Captioned(new QCheckBox(eepromGroup), ui::Text::N("EEPROM烧录")), kSetEepromJob);
  m_eepromFile = Named(new QComboBox(eepromGroup), kSetEepromFile);
  m_eepromFile->setEditable(true);
  // The field only shows a path: NoInsert keeps typed text out of the list, which holds the recent
  // history alone.
  m_eepromFile->setInsertPolicy(QComboBox::NoInsert);
  m_eepromFile->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_eepromFile->setMinimumContentsLength(12);
  // The file field and browse button start disabled and then follow the EEPROM job box, through
  // OnEepromJobClicked and Show.
  m_eepromFile->setEnabled(false);
  m_browse = Named(new QPushButton(QStringLiteral("..."), eepromGroup), kSetEepromBrowse);
  m_browse->setEnabled(false);
  m_browse->setFixedWidth(m_browse->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
  m_voltage = Named(new QLineEdit(QStringLiteral("0"), eepromGroup), kSetEepromVoltage);
  m_sequence = Named(new QLineEdit(QStringLiteral("0"), eepromGroup), kSetSequence);
  for (QLineEdit* e : {m_voltage, m_sequence}) {
    e->setMaximumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 16);
  }
  m_supply = Named(ui::Captioned(new QPushButton(eepromGroup), ui::Text::N("EE电压写入")), kSetEepromSupply);
  m_read = Named(ui::Captioned(new QPushButton(eepromGroup), ui::Text::N("读取EEPROM")), kSetEepromRead);
  auto* eeprom = new QGridLayout(eepromGroup);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(m_eepromJob);
  fileRow->addWidget(m_eepromFile, 1);
  fileRow->addWidget(m_browse);
  // The file row spans all three columns, and column 2 takes the spare width, so labels and fields
  // keep their size.
  eeprom->addLayout(fileRow, 0, 0, 1, 3);
  eeprom->addWidget(CaptionLabel(ui::Text::N("设置EEPROM初始化电压"), eepromGroup), 1, 0);
  eeprom->addWidget(m_voltage, 1, 1);
  eeprom->addWidget(CaptionLabel(ui::Text::N("电压乘以1000"), eepromGroup), 1, 2);
  eeprom->addWidget(CaptionLabel(ui::Text::N("设置序号"), eepromGroup), 2, 0);
  eeprom->addWidget(m_sequence, 2, 1);
  auto* commands = new QHBoxLayout;
  commands->addWidget(m_supply);
  commands->addWidget(m_read);
  commands->addStretch();
  eeprom->addLayout(commands, 3, 0, 1, 3);
  eeprom->setColumnStretch(2, 1);

  auto* jobGroup = ui::Captioned(new QGroupBox(this), ui::Text::N("烧录设置"));
  m_firmwareKind = ListCombo(kSetFirmwareKind, {kFirmwareKinds[0], kFirmwareKinds[1], kFirmwareKinds[2]}, jobGroup);
  m_clock = ListCombo(kSetClock, {kClocks[0], kClocks[1], kClocks[2], kClocks[3]}, jobGroup);
  m_ckoe = ListCombo(kSetCkoe, {}, jobGroup);
  m_ckoe->setMinimumContentsLength(4);
  auto* job = new QGridLayout(jobGroup);
  job->addWidget(CaptionLabel(ui::Text::N("选择烧录固件"), jobGroup), 0, 0);
  job->addWidget(m_firmwareKind, 0, 1);
  job->addWidget(CaptionLabel(ui::Text::N("Clock频率"), jobGroup), 1, 0);
  job->addWidget(m_clock, 1, 1);
  job->addWidget(new QLabel(QStringLiteral("CKOE"), jobGroup), 2, 0);
  job->addWidget(m_ckoe, 2, 1);
  job->setColumnStretch(2, 1);

  auto* calibrationGroup = ui::Captioned(new QGroupBox(this), ui::Text::N("校准设置"));
  m_slowOsc = Named(new QCheckBox(QStringLiteral("SLOSC"), calibrationGroup), kSetSlowOsc);
  m_calEeprom = Named(new QCheckBox(QStringLiteral("EEPROM"), calibrationGroup), kSetCalEeprom);
  m_op = Named(new QCheckBox(QStringLiteral("OP"), calibrationGroup), kSetOp);
  m_force = Named(ui::Captioned(new QCheckBox(calibrationGroup), ui::Text::N("强制校准")), kSetForceCalibration);
  m_force->hide();  // kept for the job's parameter block; the operator does not get to change it
  m_recalibrate =
      Named(ui::Captioned(new QCheckBox(calibrationGroup), ui::Text::N("重新校准高速时钟")), kSetRecalibrateClock);
  auto* calibration = new QGridLayout(calibrationGroup);
  calibration->addWidget(m_slowOsc, 0, 0);
  calibration->addWidget(m_calEeprom, 0, 1);
  calibration->addWidget(m_op, 0, 2);
  calibration->addWidget(m_recalibrate, 1, 0, 1, 3);
  calibration->addWidget(m_force, 2, 0, 1, 3);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(eepromGroup);
  layout->addWidget(jobGroup);
  layout->addWidget(calibrationGroup);
  layout->addStretch();

  // clicked and activated fire only on the operator's action, so Show can set these controls
  // without writing a setting or entering a handler.
  connect(m_eepromJob, &QCheckBox::clicked, this, &SettingsPage::OnEepromJobClicked);
  connect(m_browse, &QPushButton::clicked, this, &SettingsPage::OnBrowseEeprom);
  connect(m_eepromFile, &QComboBox::activated, this, &SettingsPage::OnEepromChosen);
  connect(m_ckoe, &QComboBox::activated, this, &SettingsPage::OnCkoeChosen);
  connect(m_force, &QCheckBox::clicked, this, [this](bool on) { OnFlagClicked(m_force, "Align", on); });
  connect(m_recalibrate, &QCheckBox::clicked, this, [this](bool on) { OnFlagClicked(m_recalibrate, "FastClock", on); });
  connect(m_supply, &QPushButton::clicked, this, &SettingsPage::OnEepromSupply);
  connect(m_read, &QPushButton::clicked, this, [this] { m_host.Send(kMsgEepromRead); });
  // textChanged also fires for setText, so the text Show puts into m_voltage goes through the
  // filter as well.
  connect(m_voltage, &QLineEdit::textChanged, this, [this] { FilterDigits(m_voltage); });
  connect(m_sequence, &QLineEdit::textChanged, this, [this] { FilterDigits(m_sequence); });
}

void SettingsPage::Show(const jobs::PagesState& pages) {
  const jobs::JobInputs& in = pages.inputs;
  m_eepromJob->setChecked(in.eepromJob);
  m_eepromJob->setEnabled(pages.eepromBoxEnabled);
  m_eepromFile->setEnabled(pages.eepromFileEnabled);
  m_browse->setEnabled(pages.eepromFileEnabled);
  // FillRecentCombo clears the combo and selects the first entry, which replaces the edit text.
  // Setting the path after it keeps the current file shown even when it is not first.
  FillRecentCombo(m_eepromFile, pages.eepromHistory);
  m_eepromFile->setEditText(Q(in.eepromPath));
  Select(m_firmwareKind, in.firmwareSelect);
  m_firmwareKind->setEnabled(pages.firmwareSelectEnabled);
  Select(m_clock, in.clockIndex);
  // The pin list is rebuilt from pages.ckoeItems on every call, before the stored index is
  // selected.
  m_ckoe->clear();
  for (const std::string& pin : pages.ckoeItems) m_ckoe->addItem(Q(pin));
  Select(m_ckoe, pages.ckoeIndex);
  m_slowOsc->setChecked(in.calibrateSlowOsc);
  m_calEeprom->setChecked(in.calibrateEeprom);
  m_op->setChecked(in.calibrateOp);
  m_force->setChecked(in.forceCalibration);
  m_force->setEnabled(pages.forceCalibrationEnabled);
  m_recalibrate->setChecked(in.recalibrateClock);
  m_voltage->setText(Q(in.eepromVoltage));
}

void SettingsPage::Retranslate() { RetranslateItems(m_firmwareKind); }

// Enabled states are saved with the values, so a later Show restores both. eepromPath is not read
// from the field here, because EnterEepromFile writes it straight into the host's state.
void SettingsPage::Collect(jobs::PagesState& pages) const {
  jobs::JobInputs& in = pages.inputs;
  in.eepromJob = m_eepromJob->isChecked();
  pages.eepromBoxEnabled = m_eepromJob->isEnabled();
  pages.eepromFileEnabled = m_eepromFile->isEnabled();
  in.firmwareSelect = m_firmwareKind->currentIndex();
  pages.firmwareSelectEnabled = m_firmwareKind->isEnabled();
  in.clockIndex = m_clock->currentIndex();
  pages.ckoeIndex = m_ckoe->currentIndex();
  // This is empty when no pin is selected.
  in.ckoe = m_ckoe->currentText().toStdString();
  in.calibrateSlowOsc = m_slowOsc->isChecked();
  in.calibrateEeprom = m_calEeprom->isChecked();
  in.calibrateOp = m_op->isChecked();
  in.forceCalibration = m_force->isChecked();
  pages.forceCalibrationEnabled = m_force->isEnabled();
  in.recalibrateClock = m_recalibrate->isChecked();
  in.eepromVoltage = m_voltage->text().toStdString();
}

void SettingsPage::OnEepromJobClicked(bool checked) {
  m_eepromFile->setEnabled(checked);
  m_browse->setEnabled(checked);
}

void SettingsPage::OnBrowseEeprom() {
  // The dialog starts at the current EEPROM path, and an empty result changes nothing.
  const QString chosen = m_host.OpenFile(Q(m_host.Pages().inputs.eepromPath), QString::fromUtf8(kEepromFilter));
  if (!chosen.isEmpty()) EnterEepromFile(chosen.toStdString());
}

void SettingsPage::OnEepromChosen(int index) {
  // The combo items were filled from this same history, so an activated index is a position in it.
  // The range check drops -1 and any index past the list.
  const std::vector<std::string>& history = m_host.Pages().eepromHistory;
  if (index < 0 || index >= static_cast<int>(history.size())) return;
  EnterEepromFile(history[static_cast<std::size_t>(index)]);
}

// The order matters: the path goes into the state, the history takes it, the combo is refilled
// from the new history, and then the edit text is restored, since refilling replaces it. The list
// is saved after every choice.
void SettingsPage::EnterEepromFile(std::string path) {
  jobs::PagesState& pages = m_host.Pages();
  pages.inputs.eepromPath = path;
  jobs::EnterRecent(pages.eepromHistory, path);
  FillRecentCombo(m_eepromFile, pages.eepromHistory);
  m_eepromFile->setEditText(Q(path));
  m_host.Settings().SavePathList(jobs::PathList::Eeprom, pages.eepromHistory);
}

void SettingsPage::OnCkoeChosen(int index) {
  // -1 means no item. The chosen pin is saved at once under PWM_OUTPUT rather than waiting for
  // Collect.
  if (index < 0) return;
  m_host.Settings().WriteString(jobs::kSectionTorvex, "PWM_OUTPUT", m_ckoe->itemText(index).toStdString());
}

// Shared by the force and recalibrate boxes: it keeps the box checked as clicked and enabled, and
// stores "1" or "0" under `key`.
void SettingsPage::OnFlagClicked(QCheckBox* box, const char* key, bool checked) {
  box->setChecked(checked);
  box->setEnabled(true);
  m_host.Settings().WriteString(jobs::kSectionTorvex, key, checked ? "1" : "0");
}

void SettingsPage::OnEepromSupply() {
  // Both field texts go through ParseProfileInt and are sent as sequence first, then voltage.
  const int sequence = jobs::ParseProfileInt(m_sequence->text().toStdString());
  const int millivolts = jobs::ParseProfileInt(m_voltage->text().toStdString());
  m_host.Send(kMsgEeVoltage, sequence, millivolts);
}

// Digits only, at most six: what the field holds after any change, typed or pasted.
void SettingsPage::FilterDigits(QLineEdit* edit) {
  // setText below fires textChanged, which calls this method again; the flag makes that inner call
  // return at once.
  if (m_filtering) return;
  m_filtering = true;
  QString text = edit->text();
  int caret = edit->cursorPosition();
  bool changed = false;
  // i advances only past a digit, because after a removal the next character has moved into slot
  // i. For example, "12a3" with the caret at 3 loses the 'a' at 2 and becomes "123" with the caret
  // at 2.
  for (qsizetype i = 0; i < text.size();) {
    if (text.at(i) >= u'0' && text.at(i) <= u'9') {
      ++i;
      continue;
    }
    text.remove(i, 1);
    caret = static_cast<int>(i);  // where the last refused character was
    changed = true;
  }
  // Digits past the sixth are cut off, so "12345678" becomes "123456".
  if (text.size() > kDigitsMax) {
    text.truncate(kDigitsMax);
    caret = edit->cursorPosition() & 0xFF;
    changed = true;
  }
  // The text is set only when something was dropped, so plain typing keeps its caret and undo
  // history. The caret is clamped to the new length.
  if (changed) {
    edit->setText(text);
    edit->setCursorPosition(std::min(caret, static_cast<int>(text.size())));
  }
  m_filtering = false;
}

}  // namespace torvex::pages
