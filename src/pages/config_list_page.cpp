/*
 * Lays out the charger chip options as grouped combo boxes and check boxes, and moves them between
 * those widgets and pages.inputs.charger. Show writes the stored options into the widgets and sets
 * the enabled state from chargerLocked; Collect reads them back as combo indices and check states.
 * The two IC name combos hold the same list, so an index means the same chip name in both. Only
 * the OCP and cable lists are retranslated on a language switch.
 */
#include "pages/config_list_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <initializer_list>

#include "pages/captions.h"
#include "pages/ui_text.h"

namespace torvex::pages {
namespace {

QComboBox* List(int id, std::initializer_list<const char*> items, QWidget* parent) {
  auto* c = new QComboBox(parent);
  // The id becomes part of the object name, e.g. 1128 gives "cfg1128", so each control can be
  // found by its dialog id.
  c->setObjectName(QStringLiteral("cfg%1").arg(id));
  AddItems(c, items);
  return c;
}

QCheckBox* Box(int id, const char* caption, QWidget* parent) {
  auto* b = new QCheckBox(parent);
  ui::SetCaption(b, caption);
  b->setObjectName(QStringLiteral("cfg%1").arg(id));
  return b;
}

QGroupBox* Group(const char* title, QWidget* parent) {
  auto* g = new QGroupBox(parent);
  ui::SetCaption(g, title);
  return g;
}

}  // namespace

ConfigListPage::ConfigListPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CConfig_List"));
  const std::initializer_list<const char*> icNames = {"F2R7G04M", "F2R7G04K", "F2R7G04NK", "F2R7G04KS"};

  QGroupBox* icType = Group("ICTYPE", this);
  m_icName = List(1128, icNames, icType);
  m_icNameCheck = List(1129, icNames, icType);
  // Never enabled here and left out of the lock loop in Show, so it changes only by following
  // IC_NAME or through Show.
  m_icNameCheck->setEnabled(false);
  auto* icLayout = new QGridLayout(icType);
  icLayout->addWidget(new QLabel(QStringLiteral("IC_NAME"), icType), 0, 0);
  icLayout->addWidget(m_icName, 0, 1);
  icLayout->addWidget(new QLabel(QStringLiteral("IC_NAME_CHK"), icType), 1, 0);
  icLayout->addWidget(m_icNameCheck, 1, 1);

  QGroupBox* func1 = Group("ICFUNC1", this);
  m_print = Box(1065, ui::Text::N("打印开关"), func1);
  // These are only the values before Show writes the stored options: print on, OCP at index 1
  // ("20%"), QC at index 1 ("12V(Class A)") and cable at index 1 ("60mV").
  m_print->setChecked(true);
  (new QVBoxLayout(func1))->addWidget(m_print);

  QGroupBox* ocp = Group(ui::Text::N("OCP调节"), this);
  m_ocp = List(1117, {ui::Text::N("关闭"), "20%", "25%", "30%"}, ocp);
  m_ocp->setCurrentIndex(1);
  (new QVBoxLayout(ocp))->addWidget(m_ocp);

  QGroupBox* func2 = Group("ICFUNC2", this);
  m_nmos = Box(1120, ui::Text::N("C口MOS选择（不选为PMOS，选中为NMOS）"), func2);
  m_dApple = Box(1122, "D_APPLE", func2);
  m_acApple = Box(1123, "AC_APPLE", func2);
  auto* func2Layout = new QGridLayout(func2);
  func2Layout->addWidget(m_nmos, 0, 0, 1, 2);
  func2Layout->addWidget(m_dApple, 1, 0);
  func2Layout->addWidget(m_acApple, 1, 1);

  QGroupBox* qc = Group("QC_CLASS", this);
  m_qcClass = List(1127, {"20V(Class B)", "12V(Class A)", " 9V(Class A)"}, qc);
  m_qcClass->setCurrentIndex(1);
  (new QVBoxLayout(qc))->addWidget(m_qcClass);

  QGroupBox* cable = Group(ui::Text::N("线补"), this);
  m_cable = List(1126, {ui::Text::N("不线补"), "60mV", "80mV", "100mV"}, cable);
  m_cable->setCurrentIndex(1);
  (new QVBoxLayout(cable))->addWidget(m_cable);

  auto* layout = new QGridLayout(this);
  layout->addWidget(icType, 0, 0, 1, 2);
  layout->addWidget(func1, 1, 0);
  layout->addWidget(ocp, 1, 1);
  layout->addWidget(func2, 2, 0, 1, 2);
  layout->addWidget(qc, 3, 0);
  layout->addWidget(cable, 3, 1);
  // Row 4 holds no widget; its stretch takes the spare height so the groups stay packed at the
  // top.
  layout->setRowStretch(4, 1);

  // IC_NAME_CHK follows IC_NAME.
  connect(m_icName, &QComboBox::currentIndexChanged, this, [this](int index) { m_icNameCheck->setCurrentIndex(index); });
}

void ConfigListPage::Show(const jobs::PagesState& pages) {
  const jobs::ChargerOptions& o = pages.inputs.charger;
  // The check name is set after the name, so a stored pair that differs is shown as stored.
  m_icName->setCurrentIndex(o.icName);
  m_icNameCheck->setCurrentIndex(o.icNameCheck);
  m_print->setChecked(o.printSwitch);
  m_ocp->setCurrentIndex(o.ocp);
  m_nmos->setChecked(o.cPortNmos);
  m_dApple->setChecked(o.dApple);
  m_acApple->setChecked(o.acApple);
  m_qcClass->setCurrentIndex(o.qcClass);
  m_cable->setCurrentIndex(o.cableCompensation);
  // A locked charger disables every control the user could change; IC_NAME_CHK stays disabled
  // either way.
  const bool unlocked = !pages.chargerLocked;
  for (QWidget* w : std::initializer_list<QWidget*>{m_icName, m_print, m_ocp, m_nmos, m_dApple, m_acApple, m_qcClass,
                                                    m_cable}) {
    w->setEnabled(unlocked);
  }
}

void ConfigListPage::Retranslate() {
  // Only these two lists have translatable first entries; the IC name and QC lists keep the text
  // they were added with.
  RetranslateItems(m_ocp);
  RetranslateItems(m_cable);
}

void ConfigListPage::Collect(jobs::PagesState& pages) const {
  jobs::ChargerOptions& o = pages.inputs.charger;
  // Each combo option is stored as its entry index; for example, OCP "25%" is stored as 2 and the
  // cable list's first entry as 0.
  o.icName = m_icName->currentIndex();
  o.icNameCheck = m_icNameCheck->currentIndex();
  o.printSwitch = m_print->isChecked();
  o.ocp = m_ocp->currentIndex();
  o.cPortNmos = m_nmos->isChecked();
  o.dApple = m_dApple->isChecked();
  o.acApple = m_acApple->isChecked();
  o.qcClass = m_qcClass->currentIndex();
  o.cableCompensation = m_cable->currentIndex();
}

}  // namespace torvex::pages
