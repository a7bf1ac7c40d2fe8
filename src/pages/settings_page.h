// The settings page: what the loaders copy into the job's parameter block (firmware kind,
// calibration choices, clock and CKOE pin, forced and repeated calibration, EEPROM supply
// voltage), the EEPROM data file that rides along with a programming job and its recent-file
// list, and two single commands to the programmer (EEPROM voltage, EEPROM read).
#pragma once

#include <QWidget>

#include <string>

#include "jobs/pages.h"
#include "pages/page_host.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace torvex::pages {

// Control ids of the page.
enum SettingsControl : int {
  kSetEepromSupply = 1027,   // "EE电压写入"
  kSetEepromRead = 1028,     // "读取EEPROM"
  kSetEepromBrowse = 1030,   // "..."
  kSetFirmwareKind = 1060,
  kSetSlowOsc = 1061,
  kSetCalEeprom = 1062,
  kSetOp = 1063,
  kSetEepromVoltage = 1064,
  kSetEepromJob = 1065,      // "EEPROM烧录"
  kSetSequence = 1066,
  kSetForceCalibration = 1068,
  kSetRecalibrateClock = 1069,
  kSetClock = 1092,
  kSetCkoe = 1093,
  kSetEepromFile = 1094,
};

class SettingsPage final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  explicit SettingsPage(PageHost& host, QWidget* parent = nullptr);

  void Show(const jobs::PagesState& pages) override;
  void Collect(jobs::PagesState& pages) const override;
  void Retranslate() override;

  // The control with dialog id `id` (objectName "set<id>").
  template <typename T>
  T* Control(int id) const {
    return findChild<T*>(QStringLiteral("set%1").arg(id));
  }

 private:
  void OnEepromJobClicked(bool checked);
  void OnBrowseEeprom();
  void OnEepromChosen(int index);
  void EnterEepromFile(std::string path);  // a copy: `path` may be an entry of the list it reorders
  void OnCkoeChosen(int index);
  void OnFlagClicked(QCheckBox* box, const char* key, bool checked);
  void OnEepromSupply();
  void FilterDigits(QLineEdit* edit);

  PageHost& m_host;
  QCheckBox* m_eepromJob;
  QComboBox* m_eepromFile;
  QPushButton* m_browse;
  QComboBox* m_firmwareKind;
  QComboBox* m_clock;
  QComboBox* m_ckoe;
  QPushButton* m_supply;
  QPushButton* m_read;
  QLineEdit* m_voltage;
  QLineEdit* m_sequence;
  QCheckBox* m_slowOsc;
  QCheckBox* m_calEeprom;
  QCheckBox* m_op;
  QCheckBox* m_force;
  QCheckBox* m_recalibrate;
  bool m_filtering = false;  // the digit filter's own text change is not filtered again
};

}  // namespace torvex::pages
