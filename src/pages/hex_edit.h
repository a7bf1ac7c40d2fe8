// Key filters for number fields. They look at typed characters only: whatever is pasted or
// dropped into a field arrives as it is, so the code reading these fields parses leniently.
//
// - the UID filter: the programming page's UID fields 1043 and 1044, up to eight base-16 digits.
// - the test filter: the test expectation fields, chosen by the id at the end of the focused
//   field's objectName: 1079 four base-16 digits (upper case), 1076 a decimal 0..65535. A
//   refused character shows a hint next to the field.
#pragma once

#include <QString>

#include "pages/ui_text.h"

class QLineEdit;
class QObject;

namespace torvex::pages {

inline constexpr int kChecksumFieldId = 1079;
inline constexpr int kVersionFieldId = 1076;
// Sources of the hint texts, translated when shown.
inline constexpr const char* kHintTitle = ui::Text::N("提示");
inline constexpr const char* kHintChecksumLength = ui::Text::N("只能输入4位校验码");
inline constexpr const char* kHintHexDigit = ui::Text::N("输入应在0~9或A~F之间");
inline constexpr const char* kHintDecimalDigit = ui::Text::N("输入应在0~9之间");
inline constexpr const char* kHintVersionRange = ui::Text::N("取值范围应在0~65535");

// The filters live as long as their field.
void InstallUidKeyFilter(QLineEdit* edit);
void InstallTestKeyFilter(QLineEdit* edit);

// The id a field's objectName ends with ("qcset1079" -> 1079); -1 without one.
int FieldId(const QObject* field);

// The hint balloon: title "提示" and the message, just below the field.
void ShowFieldHint(QLineEdit* edit, const QString& message);

}  // namespace torvex::pages
