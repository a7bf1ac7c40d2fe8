/*
 * Builds the fuse page from two constant tables of ids and starting captions and keeps every label
 * in a map keyed by id. Id 1049 stands for the size group box itself rather than a label. Apply
 * writes a decode's texts and visibility by id, Text and IsShown read them back, and
 * ShowSizeFields switches the size group and its three labels. Ids on neither the map nor 1049 are
 * skipped by Apply and give null, empty text or false from the readers.
 */
#include "pages/fuse_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace torvex::pages {
namespace {

// One label's page id and its starting caption; a null caption marks an empty grid cell.
struct Initial {
  int id;
  const char* caption;
};

constexpr Initial kSizeRow[] = {{1024, "IO_MODE: 18"}, {1025, "OTP_MODE:4K"}, {1026, "OTP_KMOD: 0"}};
// The "CONFIG FUSE" grid, row by row as the page lays it out.
constexpr Initial kGrid[][4] = {
    {{1027, "SMTEN:1"}, {1028, "RDPIN:1"}, {1029, "RESETE:1"}, {1038, "CRYPTEN:1"}},
    {{1039, "PWRT:1"}, {1035, "FINTOSC:20MHz"}, {1040, "FUSE0"}, {0, nullptr}},
    {{1023, "WDTEN:1"}, {1030, "WDTPS: 1:128"}, {1041, "FUSE1"}, {0, nullptr}},
    {{1031, "LVTEN:1"}, {1032, "LVT V: 3.6V"}, {1042, "FUSE2"}, {0, nullptr}},
    {{1033, "SUTEN:1"}, {1034, "SUT: 1:128"}, {1043, "FUSE3"}, {0, nullptr}},
    {{1036, "CRYSTALEN:1"}, {1037, "CRYSTAL: High Speed"}, {1044, "FUSE4"}, {0, nullptr}},
};
// FUSE0 to FUSE4 start hidden and appear only through a decode's visibility entries in Apply.
constexpr int kHiddenAtStart[] = {1040, 1041, 1042, 1043, 1044};

QLabel* FieldLabel(int id, const char* caption, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(caption), parent);
  l->setFrameShape(QFrame::Box);
  l->setObjectName(QStringLiteral("fuse%1").arg(id));
  // Every label is at least half the width of "CRYSTAL: High Speed", which keeps short captions
  // from narrowing their cells.
  l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("CRYSTAL: High Speed")) / 2);
  return l;
}

}  // namespace

FusePage::FusePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CMyFuse"));
  // "&&" shows one ampersand in a group title, as in the dialog.
  m_sizeGroup = new QGroupBox(QStringLiteral("IO && OTP SIZE "), this);
  m_sizeGroup->setObjectName(QStringLiteral("fuse1049"));
  auto* size = new QHBoxLayout(m_sizeGroup);
  for (const Initial& f : kSizeRow) {
    m_labels[f.id] = FieldLabel(f.id, f.caption, m_sizeGroup);
    size->addWidget(m_labels[f.id]);
  }
  auto* fuses = new QGroupBox(QStringLiteral("CONFIG FUSE"), this);
  auto* grid = new QGridLayout(fuses);
  for (int r = 0; r < static_cast<int>(std::size(kGrid)); ++r) {
    for (int c = 0; c < 4; ++c) {
      const Initial& f = kGrid[r][c];
      // Every grid row but the first has only three labels, so its fourth column is skipped.
      if (f.caption == nullptr) continue;
      m_labels[f.id] = FieldLabel(f.id, f.caption, fuses);
      grid->addWidget(m_labels[f.id], r, c);
    }
  }
  // Each listed id is in kGrid, so these lookups find existing labels rather than inserting null
  // entries.
  for (const int id : kHiddenAtStart) m_labels[id]->setVisible(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_sizeGroup);
  layout->addWidget(fuses);
  layout->addStretch();
}

QWidget* FusePage::Field(int id) const {
  // 1049 is the group box, not a label, so it is checked before the map lookup.
  if (id == 1049) return m_sizeGroup;
  const auto it = m_labels.find(id);
  return it == m_labels.end() ? nullptr : it->second;
}

void FusePage::Apply(const image::DecodeOutput& output) {
  for (const auto& [id, text] : output.labels) {
    if (id == 1049) {
      // For 1049 the decode's text becomes the group's title.
      m_sizeGroup->setTitle(QString::fromStdString(text));
    } else if (const auto it = m_labels.find(id); it != m_labels.end()) {
      it->second->setText(QString::fromStdString(text));
    }
  }
  for (const auto& [id, shown] : output.visible) {
    if (QWidget* w = Field(id)) w->setVisible(shown);
  }
}

void FusePage::ShowSizeFields(const std::array<bool, 4>& shown) {
  m_sizeGroup->setVisible(shown[0]);
  // at() would throw for a missing id; the constructor always creates these three labels from
  // kSizeRow.
  m_labels.at(1024)->setVisible(shown[1]);
  m_labels.at(1025)->setVisible(shown[2]);
  m_labels.at(1026)->setVisible(shown[3]);
}

QString FusePage::Text(int id) const {
  if (id == 1049) return m_sizeGroup->title();
  const auto it = m_labels.find(id);
  return it == m_labels.end() ? QString() : it->second->text();
}

bool FusePage::IsShown(int id) const {
  const QWidget* w = Field(id);
  // isHidden is used rather than isVisible, so a label counts as shown even while the page itself
  // is off screen.
  return w != nullptr && !w->isHidden();
}

}  // namespace torvex::pages
