#include "pages/offline_pages.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "pages/ui_text.h"

namespace torvex::pages {
namespace {

struct OfflineButton {
  int id;
  int target;
  const char* caption;
};

// S5V2_IN, in target order; each row programs a part at once or stores it for the key.
constexpr OfflineButton kS5v2Buttons[] = {
    {1030, 1, ui::Text::N("烧录INIT")},
    {1054, 2, ui::Text::N("烧录BootLoader")},
    {1056, 3, ui::Text::N("烧录APP")},
    {1053, 4, ui::Text::N("脱机烧录INIT")},
    {1055, 5, ui::Text::N("脱机烧录BootLoader")},
    {1057, 6, ui::Text::N("脱机烧录APP")},
};
constexpr int kS5v2Parts = 3;
constexpr int kTargetOffline = 0;
constexpr int kTargetApp = 3;
constexpr int kTargetOfflineApp = 6;

QPushButton* Button(int id, const char* caption, QWidget* parent) {
  auto* b = new QPushButton(parent);
  ui::SetCaption(b, caption);
  b->setObjectName(QStringLiteral("stpg%1").arg(id));
  b->setMinimumHeight(b->sizeHint().height() * 3 / 2);
  return b;
}

}  // namespace

OfflinePage::OfflinePage(OfflineRequest request, QWidget* parent) : QWidget(parent), m_request(std::move(request)) {
  setObjectName(QStringLiteral("CmySTPG"));
  m_download = Button(1034, ui::Text::N("脱机烧录"), this);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(m_download);
  layout->addStretch();
  connect(m_download, &QPushButton::clicked, this, [this] { m_request(kTargetOffline); });
}

void OfflinePage::EnableButtons() { m_download->setEnabled(true); }

OfflinePageS5v2::OfflinePageS5v2(OfflineRequest request, QWidget* parent)
    : QWidget(parent), m_request(std::move(request)) {
  setObjectName(QStringLiteral("CmySTPG_S5V2"));
  auto* grid = new QGridLayout(this);
  grid->setRowStretch(0, 1);
  for (std::size_t i = 0; i < m_buttons.size(); ++i) {
    const OfflineButton& b = kS5v2Buttons[i];
    m_buttons[i] = Button(b.id, b.caption, this);
    // Program at once on the left, store for the key on the right.
    grid->addWidget(m_buttons[i], 1 + static_cast<int>(i) % kS5v2Parts, static_cast<int>(i) / kS5v2Parts);
    connect(m_buttons[i], &QPushButton::clicked, this, [this, target = b.target] { Press(target); });
  }
  grid->setRowStretch(1 + kS5v2Parts, 1);
}

void OfflinePageS5v2::Press(int target) {
  // One part at a time: the buttons come back with the programmer's next answer or the end of
  // the transfer. A job that was refused sends nothing, so they must not wait for an answer.
  if (!m_request(target)) return;
  for (QPushButton* b : m_buttons) b->setEnabled(false);
}

void OfflinePageS5v2::EnableButtons() {
  for (QPushButton* b : m_buttons) b->setEnabled(true);
}

QPushButton* OfflinePageS5v2::button(int id) const {
  for (std::size_t i = 0; i < m_buttons.size(); ++i) {
    if (kS5v2Buttons[i].id == id) return m_buttons[i];
  }
  return nullptr;
}

OfflinePageS5v2Out::OfflinePageS5v2Out(OfflineRequest request, QWidget* parent)
    : QWidget(parent), m_request(std::move(request)) {
  setObjectName(QStringLiteral("CmySTPGS5V2_OUT"));
  m_program = Button(1058, ui::Text::N("烧录APP"), this);
  m_download = Button(1059, ui::Text::N("脱机烧录APP"), this);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(m_program);
  layout->addWidget(m_download);
  layout->addStretch();
  connect(m_program, &QPushButton::clicked, this, [this] { m_request(kTargetApp); });
  connect(m_download, &QPushButton::clicked, this, [this] { m_request(kTargetOfflineApp); });
}

QPushButton* OfflinePageS5v2Out::button(int id) const {
  return id == 1058 ? m_program : id == 1059 ? m_download : nullptr;
}

}  // namespace torvex::pages
