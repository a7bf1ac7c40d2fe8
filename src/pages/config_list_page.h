// The charger IC configuration page ("配置字列表"): the options of the R7-group charger chips
// that their jobs carry in the parameter block. The setting EncryList = 1 locks them.
#pragma once

#include <QWidget>

#include "pages/page_host.h"

class QCheckBox;
class QComboBox;

namespace torvex::pages {

class ConfigListPage final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  explicit ConfigListPage(QWidget* parent = nullptr);

  void Show(const jobs::PagesState& pages) override;
  void Collect(jobs::PagesState& pages) const override;
  void Retranslate() override;

  QComboBox* icName() const { return m_icName; }            // 1128
  QComboBox* icNameCheck() const { return m_icNameCheck; }  // 1129
  QCheckBox* printSwitch() const { return m_print; }        // 1065
  QComboBox* ocp() const { return m_ocp; }                  // 1117
  QCheckBox* cPortNmos() const { return m_nmos; }           // 1120
  QCheckBox* dApple() const { return m_dApple; }            // 1122
  QCheckBox* acApple() const { return m_acApple; }          // 1123
  QComboBox* qcClass() const { return m_qcClass; }          // 1127
  QComboBox* cableCompensation() const { return m_cable; }  // 1126

 private:
  QComboBox* m_icName;
  QComboBox* m_icNameCheck;
  QCheckBox* m_print;
  QComboBox* m_ocp;
  QCheckBox* m_nmos;
  QCheckBox* m_dApple;
  QCheckBox* m_acApple;
  QComboBox* m_qcClass;
  QComboBox* m_cable;
};

}  // namespace torvex::pages
