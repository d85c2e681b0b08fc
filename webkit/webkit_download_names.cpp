#include "webkit/webkit_download_names.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace WebKitDownloadNames {
namespace {

constexpr size_t kMaxExtensionBytes = 32;

// Control and format characters and unassigned code points, except the zero-width (non-)joiner.
bool invisible(UChar32 c) {
  if (c == 0x200C || c == 0x200D) return false;
  int8_t type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_UNASSIGNED || type == U_SURROGATE;
}

bool trimmed(UChar32 c) { return c == '.' || c == ' ' || u_isUWhiteSpace(c) || c == 0x2028 || c == 0x2029; }

std::vector<UChar32> scalarsOf(const std::string& text) {
  std::vector<UChar32> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0) out.push_back(c);
  }
  return out;
}

std::string utf8Of(const std::vector<UChar32>& scalars) {
  std::string out;
  for (UChar32 c : scalars) {
    char buffer[4];
    int32_t at = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), at, 4, c, error);
    if (!error) out.append(buffer, static_cast<size_t>(at));
  }
  return out;
}

// The name cut to fit: the extension (after the last ".") stays when it is short enough, and the
// rest loses whole user-perceived characters from its end.
std::string fitted(const std::string& name, size_t maxBytes) {
  if (name.size() <= maxBytes) return name;
  std::string suffix;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    std::string ext = name.substr(dot + 1);
    if (ext.size() <= kMaxExtensionBytes) suffix = "." + ext;
  }
  std::string base = name.substr(0, name.size() - suffix.size());
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(base);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return utf8Of(scalarsOf(name.substr(0, maxBytes)));
  characters->setText(text);
  int32_t end = characters->last();
  std::string out;
  while (end > 0) {
    out.clear();
    text.tempSubString(0, end).toUTF8String(out);
    if (out.size() + suffix.size() <= maxBytes) break;
    end = characters->previous();
  }
  // The cut makes a new end: it loses the dots and spaces safe() trims from any end, or the name
  // would end in them and change when made safe again.
  std::vector<UChar32> cut = scalarsOf(out);
  while (!cut.empty() && trimmed(cut.back())) cut.pop_back();
  out = utf8Of(cut);
  // A base that can't keep a single character would leave a hidden ".ext" file.
  if (end <= 0 || out.empty()) out = "download";
  return out + suffix;
}

}  // namespace

std::string safe(const std::string& suggested, size_t maxBytes) {
  std::vector<UChar32> kept;
  for (UChar32 c : scalarsOf(suggested)) {
    if (invisible(c)) continue;
    kept.push_back(c == '/' || c == ':' ? '_' : c);
  }
  size_t begin = 0, end = kept.size();
  while (begin < end && trimmed(kept[begin])) ++begin;
  while (end > begin && trimmed(kept[end - 1])) --end;
  if (begin == end) return "download";
  std::string result = fitted(
      utf8Of(std::vector<UChar32>(kept.begin() + static_cast<long>(begin), kept.begin() + static_cast<long>(end))),
      std::min(maxBytes, kNameBytes));
  return result.empty() ? "download" : result;
}

}  // namespace WebKitDownloadNames
