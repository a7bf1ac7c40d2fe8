/*
 * Qt implementations of the dialog interface: message boxes with a chosen icon and OK or Yes/No
 * buttons, an open-file dialog for existing files, and the About box built from the program's and
 * Qt's versions.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QtGlobal>

#include "version.h"

namespace torvex::app {

bool QtDialogs::Message(QWidget* parent, const QString& text, const QString& caption, BoxIcon icon,
                        BoxButtons buttons) {
  QMessageBox box(parent);
  box.setWindowTitle(caption);
  box.setText(text);
  // The switch covers every BoxIcon; the box has no icon for any other value.
  switch (icon) {
    case BoxIcon::Information: box.setIcon(QMessageBox::Information); break;
    case BoxIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case BoxIcon::Question: box.setIcon(QMessageBox::Question); break;
    case BoxIcon::Critical: box.setIcon(QMessageBox::Critical); break;
  }
  box.setStandardButtons(buttons == BoxButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  const int answer = box.exec();
  // Closing the box by any other means, such as Escape on a Yes/No box, counts as a refusal.
  return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
}

QString QtDialogs::OpenFile(QWidget* parent, const QString& initialPath, const QString& filter) {
  QFileDialog dialog(parent, QString(), initialPath, filter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // A name typed without an extension gets the one the dialog is for: HEX for firmware, BIN for
  // the raw data files (EEPROM data, factory information).
  dialog.setDefaultSuffix(filter.contains(QStringLiteral("*.hex"), Qt::CaseInsensitive) ? QStringLiteral("HEX")
                                                                                       : QStringLiteral("BIN"));
  // Cancel, or acceptance with nothing selected, gives the empty string that callers take as
  // "nothing chosen".
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

void QtDialogs::About(QWidget* parent) {
  // The Qt version is the one loaded at run time (qVersion), which may differ from the one the
  // program was built against.
  QMessageBox::about(parent, QStringLiteral("About TORVEX"),
                     QStringLiteral("<p><b>TORVEX</b> %1</p>"
                                    "<p>Programming tool for 8-bit OTP/MTP microcontrollers.</p>"
                                    "<p>Built with Qt %2 (LGPL v3), hidapi (BSD), OpenSSL (Apache 2.0).</p>")
                         .arg(QString::fromUtf8(Version()), QString::fromLatin1(qVersion())));
}

}  // namespace torvex::app
