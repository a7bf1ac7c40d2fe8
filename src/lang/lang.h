// The languages of the tool's texts. A core text is written in the code in Chinese, which is
// also its key in the catalog; Tr gives it in the language chosen for the process. Chinese is
// the default and the texts are then byte for byte what the code holds. A text the catalog
// lacks comes back in Chinese, never empty.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace torvex::lang {

enum class Language { Chinese, English };

// The process's language; any thread may read or change it at any time. A line being made while
// it changes may come in either language; each text comes whole in one of them.
void SetLanguage(Language language);
Language CurrentLanguage();

// `source` in the current language. The compiler checks a printf-style call against `source`,
// and every translation carries the same conversions in the same order (a test holds the catalog
// to that), so the arguments fit either text.
[[gnu::format_arg(1)]] const char* Tr(const char* source);
[[gnu::format_arg(1)]] const char* Translate(const char* source, Language language);

// "zh" / "en" (ASCII case ignored); nothing for anything else.
std::optional<Language> ParseLanguage(std::string_view code);
std::string_view LanguageCode(Language language);  // "zh" / "en"

// The settings key that stores the choice (section TORVEX); absent or unknown means Chinese.
inline constexpr std::string_view kLanguageKey = "Language";

struct Entry {
  const char* chinese;
  const char* english;
};

// Every entry of the catalog, for the tests that hold it to its rules.
std::span<const Entry> Entries();

}  // namespace torvex::lang
