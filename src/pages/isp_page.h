// The programming page: connect, program and reset buttons, the frequency, the measured 4.5 V
// supply with its AUTO box, and the UID pair. Buttons only send window messages; the job code
// reads the fields through the page's state.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "jobs/pages.h"
#include "pages/page_host.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace torvex::pages {

class IspPage final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  // `send` delivers a window message to the main window (synchronously).
  explicit IspPage(std::function<long long(int)> send, QWidget* parent = nullptr);

  // Shows the pages' state: captions, the fields and what the chip selection shows or enables.
  void Show(const jobs::PagesState& pages) override;
  // Copies what the user typed or chose into the pages' state.
  void Collect(jobs::PagesState& pages) const override;
  void Retranslate() override;

  void SetFace(bool success);
  // Neither face: a chip is in flight and the programmer has not spoken yet.
  void ClearFace();

  QPushButton* connectButton() const { return m_connect; }  // 1021
  QPushButton* programButton() const { return m_program; }  // 1042
  QPushButton* resetButton() const { return m_reset; }      // 1052
  QPushButton* linkIcon() const { return m_linkIcon; }      // 1030
  QPushButton* faceButton() const { return m_face; }        // 1033
  QLineEdit* voltageEdit() const { return m_voltage; }      // 1032
  QCheckBox* autoBox() const { return m_auto; }             // 1065
  QComboBox* frequencyCombo() const { return m_freq; }      // 1045
  QLineEdit* uidBatchEdit() const { return m_uidBatch; }    // 1043
  QLineEdit* uidIncrementEdit() const { return m_uidIncrement; }  // 1044

 private:
  void OnVoltageEdited(const QString& text);
  void OnAutoClicked(bool checked);

  std::function<long long(int)> m_send;
  QPushButton* m_connect;
  QPushButton* m_program;
  QPushButton* m_reset;
  QPushButton* m_linkIcon;
  QPushButton* m_face;
  QGroupBox* m_calibration;  // 1041
  std::string m_calibrationCaption;  // as the chip selection wrote it, in Chinese
  QLineEdit* m_oscillator;   // 1031
  QComboBox* m_freq;
  QLineEdit* m_voltage;
  QCheckBox* m_auto;
  QGroupBox* m_uidGroup;     // 1046
  QLabel* m_uidBatchLabel;   // 1047
  QLabel* m_uidIncrementLabel;  // 1048
  QLineEdit* m_uidBatch;
  QLineEdit* m_uidIncrement;
  QString m_savedVoltage;    // 1032's text while AUTO is on
};

}  // namespace torvex::pages
