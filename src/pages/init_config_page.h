// The erase configuration page ("出厂配置"): whether a factory-information file goes to the
// chip with the next Q4-group job (file, recent files and start address), and how the chip is
// erased before programming.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "pages/page_host.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace torvex::pages {

class InitConfigPage final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  explicit InitConfigPage(PageHost& host, QWidget* parent = nullptr);

  void Show(const jobs::PagesState& pages) override;
  void Collect(jobs::PagesState& pages) const override;

  QCheckBox* factoryBox() const { return m_factory; }       // 1065 "出厂信息"
  QComboBox* fileCombo() const { return m_file; }           // 1107
  QPushButton* chooseButton() const { return m_choose; }    // 1030 "..."
  QLineEdit* startEdit() const { return m_start; }          // 1113
  QCheckBox* eraseBox(int id) const;                        // 1109, 1110, 1111
  QLineEdit* sectorsEdit() const { return m_sectors; }      // 1112
  const std::string& Path() const { return m_path; }

 private:
  void OnChoose();
  void OnFileChosen(int index);
  void OnEraseClicked(QCheckBox* box);
  void UseFile(const std::string& path);  // current file, front of the history, stored
  void FillFileCombo();

  PageHost& m_host;
  QCheckBox* m_factory;
  QComboBox* m_file;
  QPushButton* m_choose;
  QLineEdit* m_start;
  QCheckBox* m_eraseFull;     // 1109
  QCheckBox* m_eraseSectors;  // 1110
  QCheckBox* m_eraseNone;     // 1111
  QLineEdit* m_sectors;
  std::string m_path;                  // the file of the next factory-information job
  std::vector<std::string> m_history;  // most recent first
};

}  // namespace torvex::pages
