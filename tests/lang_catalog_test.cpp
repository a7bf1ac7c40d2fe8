// The core's catalog: every text has its English, with the same conversions in the same order,
// and the language can be chosen, switched and fallen back from.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lang/lang.h"

namespace torvex::lang {
namespace {

// The printf conversions of a text, each as written without its flags/width/precision
// ("%08x" -> "x", "%lu" -> "lu"); "%%" is none.
std::vector<std::string> Conversions(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
      i = j;
      continue;
    }
    while (j < text.size() && std::strchr("-+ #0123456789.*", text[j]) != nullptr) ++j;
    std::string conversion;
    while (j < text.size() && std::strchr("hlLqjzt", text[j]) != nullptr) conversion += text[j++];
    if (j < text.size()) conversion += text[j];
    out.push_back(conversion);
    i = j;
  }
  return out;
}

bool HasCjk(std::string_view text) {
  // UTF-8 lead bytes of U+2E80..U+9FFF and the full-width forms U+FF00..U+FFEF.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    if ((b0 == 0xE2 && b1 >= 0xBA) || (b0 >= 0xE3 && b0 <= 0xE9) || (b0 == 0xEF && (b1 == 0xBC || b1 == 0xBD))) {
      return true;
    }
  }
  return false;
}

TEST(LangCatalog, EveryEntryHasItsEnglishWithTheSameConversions) {
  std::set<std::string_view> keys;
  for (const Entry& e : Entries()) {
    SCOPED_TRACE(e.chinese);
    EXPECT_TRUE(keys.insert(e.chinese).second) << "key listed twice";
    ASSERT_NE(e.english, nullptr);
    EXPECT_STRNE(e.english, "");
    EXPECT_FALSE(HasCjk(e.english)) << e.english;
    EXPECT_EQ(Conversions(e.chinese), Conversions(e.english)) << e.english;
    // Lines are laid out by their ends: a line break or blank the Chinese ends with, the English keeps.
    const std::string_view zh(e.chinese), en(e.english);
    for (std::string_view end : {"\r\n", "\n", " "}) {
      if (zh.ends_with(end)) {
        EXPECT_TRUE(en.ends_with(end)) << e.english;
      }
    }
  }
}

TEST(LangCatalog, ConversionsAreReadAsPrintfReadsThem) {
  struct Case {
    const char* text;
    std::vector<std::string> conversions;
  } cases[] = {
      {"芯片编程成功! %dms\n", {"d"}},
      {"uid=%08x,num=%08x! %dms", {"x", "x", "d"}},
      {"%s: 100%% %lu %.4f", {"s", "lu", "f"}},
      {"no conversions", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Conversions(c.text), c.conversions) << c.text;
}

TEST(LangCatalog, ChineseIsTheSourceItselfAndMissingTextsFallBackToIt) {
  ASSERT_FALSE(Entries().empty());
  const char* key = Entries().front().chinese;
  const char* unknown = "目录中没有的文字 %d";
  EXPECT_EQ(Translate(key, Language::Chinese), key);
  EXPECT_STREQ(Translate(key, Language::English), Entries().front().english);
  EXPECT_EQ(Translate(unknown, Language::English), unknown);
  EXPECT_EQ(Translate(nullptr, Language::English), nullptr);

  EXPECT_EQ(CurrentLanguage(), Language::Chinese);
  SetLanguage(Language::English);
  EXPECT_STREQ(Tr(key), Entries().front().english);
  SetLanguage(Language::Chinese);
  EXPECT_EQ(Tr(key), key);
}

TEST(LangCatalog, LanguageCodes) {
  struct Case {
    const char* code;
    std::optional<Language> language;
  } cases[] = {{"zh", Language::Chinese}, {"EN", Language::English}, {"en", Language::English},
               {"fr", std::nullopt},      {"", std::nullopt},         {"english", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ParseLanguage(c.code), c.language) << c.code;
  EXPECT_EQ(LanguageCode(Language::English), "en");
  EXPECT_EQ(LanguageCode(Language::Chinese), "zh");
}

}  // namespace
}  // namespace torvex::lang
