/*
 * Keeps the process language in a relaxed atomic and maps Chinese source texts to English through
 * a map built once from the catalog entries. Translate returns the source pointer unchanged for
 * Chinese, a null source, a text not in the map or an empty translation.
 */
#include "lang/lang.h"

#include <atomic>
#include <string>
#include <unordered_map>

namespace torvex::lang {
namespace {

std::atomic<Language> g_language{Language::Chinese};

const std::unordered_map<std::string_view, const char*>& EnglishIndex() {
  // Built on the first call and never deleted, so the map stays usable until the process ends;
  // emplace keeps the first entry when two share a Chinese text.
  static const auto* const index = [] {
    auto* map = new std::unordered_map<std::string_view, const char*>();
    for (const Entry& e : Entries()) map->emplace(e.chinese, e.english);
    return map;
  }();
  return *index;
}

}  // namespace

void SetLanguage(Language language) { g_language.store(language, std::memory_order_relaxed); }
Language CurrentLanguage() { return g_language.load(std::memory_order_relaxed); }

const char* Translate(const char* source, Language language) {
  if (language == Language::Chinese || source == nullptr) return source;
  const auto& index = EnglishIndex();
  const auto it = index.find(source);
  // An empty or null English text counts as missing, so a caller never gets an empty line.
  if (it == index.end() || it->second == nullptr || it->second[0] == '\0') return source;
  return it->second;
}

const char* Tr(const char* source) { return Translate(source, CurrentLanguage()); }

std::optional<Language> ParseLanguage(std::string_view code) {
  std::string lower(code);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "zh") return Language::Chinese;
  if (lower == "en") return Language::English;
  return std::nullopt;
}

std::string_view LanguageCode(Language language) { return language == Language::English ? "en" : "zh"; }

}  // namespace torvex::lang
