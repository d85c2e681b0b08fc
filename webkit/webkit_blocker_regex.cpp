/*
 * Wraps an ICU RegexPattern. compile converts the UTF-8 pattern, applies the case flag and returns
 * null on any ICU error. find builds its own matcher for each call, so the shared pattern is only
 * read.
 */
#include "webkit/webkit_blocker_regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

struct WebKitBlockerRegex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

WebKitBlockerRegex::WebKitBlockerRegex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebKitBlockerRegex::~WebKitBlockerRegex() = default;

std::shared_ptr<const WebKitBlockerRegex> WebKitBlockerRegex::compile(std::string_view pattern, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(text, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, where, status));
  if (U_FAILURE(status) || !compiled) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->pattern = std::move(compiled);
  return std::make_shared<const WebKitBlockerRegex>(std::move(impl));
}

bool WebKitBlockerRegex::find(std::string_view text) const {
  UErrorCode status = U_ZERO_ERROR;
  auto subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The matcher holds the search state for this call alone. An ICU failure here, or during find,
  // counts as no match.
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) return false;
  bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}
