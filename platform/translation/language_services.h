// The system's language facts beside translation: which language a text is in (CLD2), a
// language's name in English (ICU's locale data) and the user's preferred languages (the
// locale environment).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace translation_service {

struct Hypothesis {
  std::string language;  // a locale language identifier, "en", "zh-Hant"
  double probability = 0;
};

// The best hypothesis for the whole text, absent when the detector has none.
std::optional<Hypothesis> detectLanguage(const std::string& text);
// The English name of the language, absent when the locale data has none.
std::optional<std::string> languageName(const std::string& identifier);
// The user's languages in the user's order: LANGUAGE's list, else the language of LC_ALL,
// LC_MESSAGES or LANG ("de_DE.UTF-8" gives "de-DE"); "en" when none is set.
std::vector<std::string> preferredLanguages();

}  // namespace translation_service
