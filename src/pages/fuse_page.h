// The fuse page: 23 read-only texts the configuration decoders write. Ids name positions on
// the page, not fields: each chip family writes its own field names into them.
#pragma once

#include <QWidget>

#include <map>

#include "image/config_decoder.h"
#include "pages/page_host.h"

class QGroupBox;
class QLabel;

namespace torvex::pages {

class FusePage final : public QWidget, public PageBase {
  Q_OBJECT

 public:
  explicit FusePage(QWidget* parent = nullptr);

  // Writes a decode's texts and visibility changes; texts it does not write stay as they were.
  void Apply(const image::DecodeOutput& output);
  // Chip selection: group 1049 and statics 1024, 1025, 1026.
  void ShowSizeFields(const std::array<bool, 4>& shown);
  void Show(const jobs::PagesState& pages) override { ShowSizeFields(pages.fuseShown); }

  QString Text(int id) const;
  bool IsShown(int id) const;  // shown on the page (independent of the page being visible)

 private:
  QWidget* Field(int id) const;

  QGroupBox* m_sizeGroup;  // 1049
  std::map<int, QLabel*> m_labels;
};

}  // namespace torvex::pages
