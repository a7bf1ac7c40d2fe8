// The test-station pages: QCTest runs one chip test and shows PASS or FAIL, QCTestConfig holds
// the expected values and the tester firmware model, CQCComm shows the programmer's error
// statistics. Buttons send window messages; the main window evaluates the answers.
#pragma once

#include <QWidget>

#include <array>
#include <map>
#include <optional>

#include "link/chip_test.h"
#include "link/link_state.h"
#include "pages/page_host.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

namespace torvex::pages {

// What the result text 1085 shows; the values are the page's colour states.
enum class Verdict : int { Fail = 0, Pass = 1, Neutral = 2 };

class QcTestPage final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  explicit QcTestPage(PageHost& host, QWidget* parent = nullptr);

  // Empties the measured fields (before a test starts).
  void ClearReadings();
  void ShowChipName(const QString& name);
  void ShowValue(link::TestCheck check, const QString& text);
  // Sets text and colour of 1085 and repaints it at once.
  void ShowVerdict(Verdict verdict);
  Verdict CurrentVerdict() const { return m_verdict; }
  // The field of an optional check is usable only while its box on the settings page is ticked.
  void EnableCheck(link::TestCheck check, bool enabled);

  QPushButton* testButton() const { return m_test; }     // 1067
  QLineEdit* chipEdit() const { return m_chip; }          // 1071
  QLineEdit* valueEdit(link::TestCheck check) const;      // 1080, 1072, 1073, 1075
  QLabel* resultLabel() const { return m_result; }        // 1085

 private:
  struct Field {
    QLabel* label;
    QLineEdit* edit;
    QLabel* unit;  // only the voltage has one
  };

  PageHost& m_host;
  QPushButton* m_test;
  QLineEdit* m_chip;
  std::map<link::TestCheck, Field> m_fields;
  QLabel* m_result;
  Verdict m_verdict = Verdict::Neutral;
};

class QcConfigPage final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  QcConfigPage(PageHost& host, QcTestPage& testPage, QWidget* parent = nullptr);

  link::ChipTestExpectation Expectation() const;
  QLineEdit* checksumEdit() const { return m_checksum; }     // 1079
  QLineEdit* versionEdit() const { return m_version; }       // 1076
  QDateEdit* dateEdit() const { return m_date; }             // 1078
  QCheckBox* checkBox(link::TestCheck check) const;         // 1065, 1068, 1070
  QComboBox* modelCombo() const { return m_model; }          // 1091

  // The tester firmware models, index 0 first.
  static const std::array<const char*, 10> kTesterModels;

 private:
  void OnCheckClicked(link::TestCheck check, bool ticked);
  void OnModelChosen();

  PageHost& m_host;
  QcTestPage& m_testPage;
  QLineEdit* m_checksum;
  QLineEdit* m_version;
  QDateEdit* m_date;
  struct Option {
    QCheckBox* box;
    QLabel* label;
    QWidget* value;  // none for the voltage
  };
  std::map<link::TestCheck, Option> m_options;
  QComboBox* m_model;
};

class QcCommPage final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  explicit QcCommPage(PageHost& host, QWidget* parent = nullptr);

  void ShowStatistics(const link::ErrorStatistics& statistics);
  void Retranslate() override;

  QPushButton* readButton() const { return m_read; }  // 1030
  QLineEdit* countEdit(std::size_t entry) const { return m_counts.at(entry); }

 private:
  PageHost& m_host;
  QPushButton* m_read;
  void ShowCounts();

  std::array<QLineEdit*, 12> m_counts{};
  std::optional<link::ErrorStatistics> m_statistics;  // none before the first read
};

}  // namespace torvex::pages
