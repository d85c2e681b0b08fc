/*
 * Turns what a drag put on a pasteboard into item records. It tries dropped files first, then web
 * links, then plain text, and returns at the first source that has anything. File and link
 * candidates come from the pasteboard's own types plus the desktop URI list and Netscape URL
 * types. They are filtered through webURL or a stat check and deduplicated in order. Text is
 * measured and cut by user-perceived characters with ICU break iterators, and white space is
 * judged code point by code point; input that can't be read is dropped rather than reported.
 */
#include "shell/views/dropped_links.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "base/url.h"
#include "base/utf8.h"

namespace views::DroppedLinks {
namespace {

constexpr size_t kLongestWebLink = 8191;
constexpr size_t kLongestHostLike = 2047;
constexpr size_t kLongestText = 2048;
constexpr uintmax_t kLargestLinkFile = 65536;

// Unicode white space plus next line and the line and paragraph separators; used both for trimming
// and for the word splitting in items.
bool isSpace(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::vector<UChar32> codePoints(std::string_view text) {
  std::vector<UChar32> out;
  std::string valid = velto::utf8::lenient(text);
  // Decodes the text after velto::utf8::lenient has passed over it, stopping at the first position
  // sequenceAt can't decode.
  for (size_t at = 0; at < valid.size();) {
    auto cp = velto::utf8::sequenceAt(valid, at);
    if (!cp) break;
    out.push_back(static_cast<UChar32>(cp->value));
    at += cp->length;
  }
  return out;
}

// Re-encodes code points [from, to) as UTF-8; the caller keeps from <= to <= points.size().
std::string toUTF8(const std::vector<UChar32>& points, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) velto::strings::appendUTF8(out, static_cast<uint32_t>(points[i]));
  return out;
}

std::string trimmed(std::string_view text) {
  std::vector<UChar32> points = codePoints(text);
  size_t from = 0, to = points.size();
  while (from < to && isSpace(points[from])) ++from;
  while (to > from && isSpace(points[to - 1])) --to;
  return toUTF8(points, from, to);
}

// The user-perceived characters of the text, counted up to `limit` + 1.
size_t characterCount(const std::string& text, size_t limit) {
  std::vector<UChar> units;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // This first call has no buffer and only asks ICU for the UTF-16 length; it leaves status at a
  // buffer-overflow error, so status is reset before the real conversion.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  status = U_ZERO_ERROR;
  units.resize(size_t(length) + 1);
  u_strFromUTF8(units.data(), length + 1, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  // Text that can't be converted falls back to its byte count.
  if (U_FAILURE(status)) return text.size();
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", units.data(), length, &status);
  if (U_FAILURE(status)) return size_t(length);
  size_t count = 0;
  ubrk_first(it);
  while (count <= limit && ubrk_next(it) != UBRK_DONE) ++count;
  ubrk_close(it);
  return count;
}

// The first `n` user-perceived characters.
std::string firstCharacters(const std::string& text, size_t n) {
  // UTF-8 never takes fewer bytes than UTF-16 takes units, so text.size() + 1 units hold the
  // converted text.
  std::vector<UChar> units(text.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return text;
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", units.data(), length, &status);
  if (U_FAILURE(status)) return text;
  // end tracks the UTF-16 offset just past the last whole character taken; a text with fewer than
  // n characters ends at its own end.
  int32_t end = ubrk_first(it);
  for (size_t i = 0; i < n; ++i) {
    int32_t next = ubrk_next(it);
    if (next == UBRK_DONE) break;
    end = next;
  }
  ubrk_close(it);
  // Each UTF-16 unit becomes at most 3 UTF-8 bytes, so end * 3 + 1 bytes is enough room; the
  // string is then shrunk to what was written.
  std::string out(size_t(end) * 3 + 1, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, units.data(), end, &status);
  out.resize(size_t(written));
  return out;
}

std::string lower(std::string_view text) { return velto::strings::lowerASCII(text); }

// Lower-cased extension without its dot: "a.CRX" gives "crx", and a name with no extension gives
// an empty string.
std::string extensionOf(const std::string& path) {
  return lower(std::filesystem::path(path).extension().string().substr(
      std::filesystem::path(path).extension().empty() ? 0 : 1));
}

bool isLinkFile(const std::string& ext) { return ext == "webloc" || ext == "inetloc" || ext == "url"; }

// True whenever stat succeeds, so a directory counts too.
bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> stringFor(const appkit::NSPasteboard& pasteboard, const char* type) {
  return pasteboard.stringForType(type);
}

std::optional<std::string> plainText(const appkit::NSPasteboard& pasteboard) {
  // Tries the pasteboard's string type, then the plain-text MIME types a desktop offers; the first
  // type that has a string wins.
  for (const char* type : {appkit::NSPasteboardTypeString, kPlainTextType, "text/plain", "UTF8_STRING"})
    if (auto text = stringFor(pasteboard, type)) return text;
  return std::nullopt;
}

// A record such as {"kind": "url", "url": value}.
velto::Value item(const char* kind, const char* key, const std::string& value) {
  return velto::Value::object({{"kind", kind}, {key, value}});
}

}  // namespace

// Returns the trimmed text itself, not a rebuilt URL, so the form the user dropped is kept; the
// length limit counts user-perceived characters.
std::optional<std::string> webURL(std::string_view text) {
  std::string t = trimmed(text);
  if (characterCount(t, kLongestWebLink) > kLongestWebLink) return std::nullopt;
  auto url = velto::url::parse(t);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->hasAuthority || url->host.empty())
    return std::nullopt;
  return t;
}

std::optional<std::string> hostLike(std::string_view text) {
  std::string t = trimmed(text);
  // Empty text and text longer than 2047 characters are refused before the contents are looked at.
  if (t.empty() || characterCount(t, kLongestHostLike) > kLongestHostLike) return std::nullopt;
  std::vector<UChar32> points = codePoints(t);
  for (UChar32 c : points)
    if (isSpace(c)) return std::nullopt;
  // A colon after at least one character may end a scheme. If everything before it is letters,
  // digits, "+", "." or "-" with no dot, webURL decides, so "mailto:…" gives none. A dot before
  // the colon marks a host with a port, as in "example.com:8080/path", which falls through.
  size_t colon = t.find(':');
  if (colon != std::string::npos && colon > 0) {
    bool schemeLike = true, dotted = false;
    for (UChar32 c : codePoints(std::string_view(t).substr(0, colon))) {
      if (c == '.') dotted = true;
      bool ok = (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || c == '+' || c == '.' || c == '-';
      if (!ok) schemeLike = false;
    }
    if (schemeLike && !dotted) return webURL(t);
  }
  // Otherwise a dot anywhere is enough: "example.com" is kept as typed, and "localhost" is
  // refused.
  if (t.find('.') != std::string::npos) return t;
  return std::nullopt;
}

std::optional<std::string> linkTarget(const std::string& path) {
  std::error_code error;
  // The size is checked before reading so a large file is never loaded; a file that can't be
  // measured gives none.
  uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kLargestLinkFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > kLargestLinkFile) return std::nullopt;  // grew since the size was read
  // Any case of the extension, "URL" included, takes this branch, since extensionOf lowers it.
  if (extensionOf(path) == "url") {
    // Bytes that aren't valid UTF-8 are read as Latin-1.
    std::string text = velto::utf8::isValid(bytes) ? bytes : velto::utf8::fromLatin1(bytes);
    for (const std::string& line : velto::strings::split(text, "\n"))
      if (lower(line.substr(0, 4)) == "url=") return webURL(line.substr(4));
    return std::nullopt;
  }
  plist_t root = nullptr;
  // Any other link file is parsed as a property list; bytes that aren't one leave root null.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::string> link;
  // The root must be a dictionary whose "URL" entry is a string.
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t node = plist_dict_get_item(root, "URL");
    if (node && plist_get_node_type(node) == PLIST_STRING) {
      char* value = nullptr;
      plist_get_string_val(node, &value);
      if (value) link = webURL(value);
      // The string from plist_get_string_val belongs to the caller and is released here; root is
      // freed on every path once parsing succeeded.
      std::free(value);
    }
  }
  plist_free(root);
  return link;
}

std::vector<std::string> uriList(std::string_view text) {
  std::vector<std::string> out;
  for (std::string line : velto::strings::split(text, "\n")) {
    // Drops the CR of a CRLF line before trimming.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = velto::strings::trim(line);
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line);
  }
  return out;
}

std::optional<std::string> netscapeURL(std::string_view text) {
  std::vector<std::string> lines = uriList(text);
  // Takes the first kept line; a Netscape URL with only blank lines gives none.
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

std::vector<std::string> fileURLs(const appkit::NSPasteboard& pasteboard) {
  std::vector<std::string> candidates;
  // The single file URL comes first, then each URI-list entry, which keeps the drop order.
  if (auto one = stringFor(pasteboard, appkit::NSPasteboardTypeFileURL)) candidates.push_back(*one);
  if (auto list = stringFor(pasteboard, kURIListType))
    for (std::string& uri : uriList(*list)) candidates.push_back(std::move(uri));
  std::vector<std::string> out;
  for (const std::string& text : candidates) {
    auto path = velto::strings::fileURLPath(text);
    if (!path) continue;
    // Paths are normalized and lose a trailing slash (except "/" itself), so "/tmp/a/./b/" becomes
    // "/tmp/a/b" and repeats are caught; relative results are dropped.
    std::string normal = std::filesystem::path(*path).lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    if (!normal.empty() && normal[0] == '/' && std::find(out.begin(), out.end(), normal) == out.end())
      out.push_back(normal);
  }
  return out;
}

std::vector<std::string> webURLs(const appkit::NSPasteboard& pasteboard) {
  std::vector<std::string> candidates;
  // Candidates come in this order: the pasteboard URL, the URI list, then the Netscape URL. Each
  // must pass webURL, and only the first copy of a link is kept.
  if (auto one = stringFor(pasteboard, appkit::NSPasteboardTypeURL)) candidates.push_back(*one);
  if (auto list = stringFor(pasteboard, kURIListType))
    for (std::string& uri : uriList(*list)) candidates.push_back(std::move(uri));
  if (auto netscape = stringFor(pasteboard, kNetscapeURLType))
    if (auto link = netscapeURL(*netscape)) candidates.push_back(*link);
  std::vector<std::string> out;
  for (const std::string& text : candidates)
    if (auto link = webURL(text); link && std::find(out.begin(), out.end(), *link) == out.end()) out.push_back(*link);
  return out;
}

velto::Value::Array items(const appkit::NSPasteboard& pasteboard, bool anyText) {
  velto::Value::Array out;
  std::vector<std::string> files = fileURLs(pasteboard);
  // Any file on the pasteboard decides the drop: web links and text are ignored, even when none of
  // the files yields an item.
  if (!files.empty()) {
    // The cap applies before filtering, so fewer than kMostItems items may come out.
    if (files.size() > kMostItems) files.resize(kMostItems);
    for (const std::string& path : files) {
      // A link file gives the link inside it instead of itself, and nothing when that link can't
      // be read; other paths must still exist.
      if (isLinkFile(extensionOf(path))) {
        if (auto link = linkTarget(path)) out.push_back(item("url", "url", *link));
      } else if (isFile(path)) {
        out.push_back(item("file", "url", velto::strings::fileURL(path)));
      }
    }
    return out;
  }
  std::vector<std::string> links = webURLs(pasteboard);
  if (!links.empty()) {
    if (links.size() > kMostItems) links.resize(kMostItems);
    for (const std::string& link : links) out.push_back(item("url", "url", link));
    return out;
  }
  std::optional<std::string> text = plainText(pasteboard);
  if (!text) return out;
  // A single host-like word becomes a url item when webURL accepts it, otherwise a text item
  // holding the host, so "example.com" stays text.
  if (auto host = hostLike(*text)) {
    if (auto link = webURL(*host)) {
      out.push_back(item("url", "url", *link));
    } else {
      out.push_back(item("text", "text", *host));
    }
    return out;
  }
  // Without anyText, other text such as "two words" gives no item.
  if (!anyText) return out;
  std::string joined;
  std::vector<UChar32> points = codePoints(*text);
  // Collapses each run of white space to one space and drops the leading and trailing runs: " a
  // \n\n b " becomes "a b".
  for (size_t i = 0; i < points.size();) {
    while (i < points.size() && isSpace(points[i])) ++i;
    size_t start = i;
    while (i < points.size() && !isSpace(points[i])) ++i;
    if (i > start) {
      if (!joined.empty()) joined += ' ';
      joined += toUTF8(points, start, i);
    }
  }
  // The joined text is cut to 2048 user-perceived characters.
  if (!joined.empty()) out.push_back(item("text", "text", firstCharacters(joined, kLongestText)));
  return out;
}

velto::Value::Array extensionPackages(const appkit::NSPasteboard& pasteboard) {
  std::vector<std::string> files = fileURLs(pasteboard);
  // All or nothing: between 1 and kMostItems files, each an existing ".crx" in any case, or else
  // an empty list.
  if (files.empty() || files.size() > kMostItems) return {};
  for (const std::string& path : files)
    if (extensionOf(path) != "crx" || !isFile(path)) return {};
  velto::Value::Array out;
  for (const std::string& path : files) out.push_back(item("file", "url", velto::strings::fileURL(path)));
  return out;
}

}  // namespace views::DroppedLinks
