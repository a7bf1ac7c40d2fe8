// What a page may ask of the main window. Pages hold their controls and little else: they send
// window messages, read and write settings, log, ask the user, and read or change the pages'
// shared state (the job inputs and what the chip selection decided).
#pragma once

#include <QString>

#include <cstdint>

#include "jobs/pages.h"
#include "jobs/settings.h"
#include "link/message_log.h"
#include "link/programmer.h"

class QWidget;

namespace torvex::pages {

enum class Ask { Information, Warning, Question, Critical };

class PageHost {
 public:
  virtual ~PageHost() = default;

  // A window message WM_USER+n to the main window, synchronously (as a page button does).
  virtual long long Send(int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0) = 0;
  virtual jobs::SettingsFile& Settings() = 0;
  virtual link::Logger& Log() = 0;  // LogMessage on the GUI thread
  virtual link::Programmer& Programmer() = 0;
  // The pages' shared state; a page copies its controls into it in Collect and shows it in Show.
  virtual jobs::PagesState& Pages() = 0;
  // A modal message box; true for OK/Yes.
  virtual bool Message(const QString& text, const QString& caption, Ask icon, bool yesNo) = 0;
  // The file-open dialog; empty on cancel.
  virtual QString OpenFile(const QString& initialPath, const QString& filter) = 0;
};

// The interface every tab page offers the main window.
class PageBase {
 public:
  virtual ~PageBase() = default;
  // The pages' state into the controls (after start-up and after every chip selection).
  virtual void Show(const jobs::PagesState& pages) { (void)pages; }
  // The controls into the pages' state (before a job is prepared or a chip is selected).
  virtual void Collect(jobs::PagesState& pages) const { (void)pages; }
  // Re-captions what ui::Retranslate cannot reach: combo items, headers, texts with arguments.
  virtual void Retranslate() {}
};

}  // namespace torvex::pages
