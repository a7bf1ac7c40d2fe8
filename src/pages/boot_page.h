// The programmer firmware page: one button asks the programmer into its download mode, the
// other sends it the chosen firmware file. The work is the main window's (its messages).
#pragma once

#include <QWidget>

#include "pages/page_host.h"

class QPushButton;

namespace torvex::pages {

class BootPage final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  explicit BootPage(PageHost& host, QWidget* parent = nullptr);

  QPushButton* enableButton() const { return m_enable; }  // 1027
  QPushButton* startButton() const { return m_start; }    // 1026

 private:
  PageHost& m_host;
  QPushButton* m_enable;
  QPushButton* m_start;
};

}  // namespace torvex::pages
