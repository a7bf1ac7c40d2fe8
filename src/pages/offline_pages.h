// The offline tab: one of three small pages, chosen by the selected chip, whose buttons ask the
// main window to download the prepared image into the programmer (or, for S5V2, to program or
// download one of its three parts). Each button sends WM_USER+107 with its target.
#pragma once

#include <QWidget>

#include <array>
#include <functional>

#include "pages/page_host.h"

class QPushButton;

namespace torvex::pages {

// Sends WM_USER+107 with the target to the main window; true when a job was started.
using OfflineRequest = std::function<bool(int target)>;

// Every chip but the S5V2 models: button 1034 "脱机烧录", target 0.
class OfflinePage final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  explicit OfflinePage(OfflineRequest request, QWidget* parent = nullptr);
  void EnableButtons();  // the job buttons come back (WM_USER+108)
  QPushButton* downloadButton() const { return m_download; }

 private:
  OfflineRequest m_request;
  QPushButton* m_download;  // 1034
};

// S5V2_IN: INIT, BootLoader and APP, each programmed at once or downloaded for the key.
class OfflinePageS5v2 final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  explicit OfflinePageS5v2(OfflineRequest request, QWidget* parent = nullptr);
  void EnableButtons();
  // By dialog id: 1030, 1053, 1054, 1055, 1056, 1057.
  QPushButton* button(int id) const;

 private:
  void Press(int target);

  OfflineRequest m_request;
  std::array<QPushButton*, 6> m_buttons{};  // in target order 1..6
};

// S5V2: the APP part only, 1058 "烧录APP" (target 3) and 1059 "脱机烧录APP" (target 6).
class OfflinePageS5v2Out final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  explicit OfflinePageS5v2Out(OfflineRequest request, QWidget* parent = nullptr);
  QPushButton* button(int id) const;  // 1058, 1059

 private:
  OfflineRequest m_request;
  QPushButton* m_program;   // 1058
  QPushButton* m_download;  // 1059
};

}  // namespace torvex::pages
