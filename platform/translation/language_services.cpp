/*
 * Answers language questions from system libraries. detectLanguage asks CLD2 for a summary of the
 * text, languageName asks ICU for an English display name, and preferredLanguages reads the locale
 * environment variables. Each answers with absence or a default rather than an error.
 */
#include "platform/translation/language_services.h"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cstdlib>

namespace translation_service {

std::optional<Hypothesis> detectLanguage(const std::string& text) {
  CLD2::Language languages[3];
  int percents[3];
  int textBytes = 0;
  bool reliable = false;
  // The true argument marks the buffer as plain text. Of the three languages returned only the
  // first is used, and the reliable flag is not consulted.
  CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, languages, percents, &textBytes, &reliable);
  if (languages[0] == CLD2::UNKNOWN_LANGUAGE || percents[0] <= 0) return std::nullopt;
  // percents[0] is the top language's share of the text, so 80 gives a probability of 0.8.
  return Hypothesis{CLD2::LanguageCode(languages[0]), percents[0] / 100.0};
}

std::optional<std::string> languageName(const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  char canonical[ULOC_FULLNAME_CAPACITY];
  // Turns a language tag such as "pt-BR" into ICU's locale ID.
  uloc_forLanguageTag(identifier.c_str(), canonical, sizeof canonical, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  UChar name[256];
  status = U_ZERO_ERROR;
  int32_t length = uloc_getDisplayName(canonical, "en", name, 256, &status);
  // The default-data warning also counts as no name, as does an empty result.
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0) return std::nullopt;
  char utf8[1024];
  int32_t written = 0;
  status = U_ZERO_ERROR;
  // 256 UTF-16 units need at most 768 UTF-8 bytes, so the 1024-byte buffer holds them.
  u_strToUTF8(utf8, sizeof utf8, &written, name, length, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(utf8, static_cast<size_t>(written));
  // The locale data answers an unknown language with its own code: that is no name.
  auto lowered = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // Compared case-insensitively with both the canonical ID and the input, so an unknown "qqq"
  // echoed back gives no name.
  if (lowered(out) == lowered(canonical) || lowered(out) == lowered(identifier)) return std::nullopt;
  return out;
}

std::vector<std::string> preferredLanguages() {
  auto identifier = [](std::string value) {
    // Drops the codeset and modifier and turns underscores into hyphens: "pt_BR.UTF-8" becomes
    // "pt-BR".
    value = value.substr(0, value.find_first_of(".@"));
    for (char& c : value)
      if (c == '_') c = '-';
    return value;
  };
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string rest = list;
    // Using <= visits the empty entry after a trailing colon, where it is skipped. Example:
    // "de_DE:fr" gives "de-DE" and "fr".
    for (size_t start = 0; start <= rest.size();) {
      size_t end = rest.find(':', start);
      if (end == std::string::npos) end = rest.size();
      std::string one = identifier(rest.substr(start, end - start));
      if (!one.empty() && one != "C" && one != "POSIX") out.push_back(one);
      start = end + 1;
    }
    // A LANGUAGE with only empty, C or POSIX entries falls through to the other variables.
    if (!out.empty()) return out;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string one = identifier(value);
    // The first variable that is set decides; C or POSIX there stops the search and gives "en"
    // without checking later variables.
    if (one == "C" || one == "POSIX") break;
    return {one};
  }
  return {"en"};
}

}  // namespace translation_service
