/*
 * Builds the firmware page's two buttons and links them so that the start button works only after
 * the enable button has been clicked. Enable clears the tester firmware request in the host's
 * programmer state, sends the download-mode message and unlocks start. Start sends the update
 * message and locks itself again, so each update needs a fresh enable click first.
 */
#include "pages/boot_page.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

#include "link/ui_port.h"
#include "pages/ui_text.h"

namespace torvex::pages {
namespace {

QPushButton* BootButton(const char* caption, const char* icon, const char* name, QWidget* parent) {
  // The constructor gets empty text; the caption is left to ui::SetCaption.
  auto* b = new QPushButton(QIcon(QString::fromLatin1(icon)), QString(), parent);
  ui::SetCaption(b, caption);
  b->setIconSize(QSize(40, 40));
  b->setMinimumHeight(56);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

BootPage::BootPage(PageHost& host, QWidget* parent) : QWidget(parent), m_host(host) {
  setObjectName(QStringLiteral("CMyBoot"));
  m_enable = BootButton(ui::Text::N("使能固件更新"), ":/icons/icon148.svg", "boot1027", this);
  m_start = BootButton(ui::Text::N("启动固件更新"), ":/icons/icon149.svg", "boot1026", this);
  // Stays disabled until the enable handler has asked for download mode at least once.
  m_start->setEnabled(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_enable);
  buttons->addSpacing(16);
  buttons->addWidget(m_start);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();

  connect(m_enable, &QPushButton::clicked, this, [this] {
    // Asking for download mode by hand ends any tester firmware request of the test settings.
    m_host.Programmer().testerFirmwarePending = 0;
    m_host.Send(link::msg::kFwMode);
    m_start->setEnabled(true);
  });
  connect(m_start, &QPushButton::clicked, this, [this] {
    m_host.Send(link::msg::kFwUpdate);
    m_start->setEnabled(false);
  });
}

}  // namespace torvex::pages
