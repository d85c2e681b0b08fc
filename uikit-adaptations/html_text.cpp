/*
 * Turns pasted HTML bytes into plain UTF-8 text. sniffedCharset looks for a meta charset in the
 * first kCharsetSniffBytes, and decodeAs converts the bytes by that name: UTF-8 is only checked,
 * several Latin names go through decodeWindows1252, and any other name goes through iconv.
 * textOfHTML falls back to UTF-8 or Windows-1252 when that gives nothing, and hands the result to
 * libxml2's HTML parser. One iterative walk then frees the dropped elements and gives each block
 * element a trailing newline before the root's text content is read. Each libxml2 allocation is
 * held by a unique_ptr with a matching free functor.
 */
#include "uikit-adaptations/html_text.h"

#include <iconv.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/strings.h"
#include "base/utf8.h"

namespace uikit::paste {
namespace {

// Lowers only the bytes of `s`, so `word` must already be lower case. Returns false when the word
// would run past the end: at 10 in a 12-byte string, a 5-letter word fails.
bool startsWithNoCase(std::string_view s, size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':' || c == '-';
}

// charset, optional white space, "=", optional white space, an optional quote, optional white
// space and a name: the name, or none.
std::optional<std::string> charsetAt(std::string_view s, size_t at) {
  // `at` points at the 'c' of a matched "charset", and 7 skips that word. Example: charset =
  // "utf-8" gives utf-8, since the closing quote is not a name character and ends the name.
  // "charset:" gives none because ':' is not '='.
  size_t i = at + 7;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i >= s.size() || s[i] != '=') return std::nullopt;
  ++i;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) ++i;
  while (i < s.size() && isSpace(s[i])) ++i;
  size_t begin = i;
  while (i < s.size() && isNameChar(s[i])) ++i;
  // An empty name, as after charset="", gives none, and sniffedCharset then keeps scanning for
  // another match.
  if (i == begin) return std::nullopt;
  return std::string(s.substr(begin, i - begin));
}

// Indexed by byte minus 0x80 for the bytes 0x80 through 0x9F. Each of the 32 entries is the code
// point that byte decodes to.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Elements after which textOfHTML inserts a newline. Names are compared with strcmp, so they must
// match exactly.
bool isBlock(const char* name) {
  static const char* blocks[] = {"br", "p",  "div", "li", "tr", "td", "th",  "h1",        "h2",
                                 "h3", "h4", "h5",  "h6", "pre", "blockquote"};
  for (const char* b : blocks)
    if (std::strcmp(name, b) == 0) return true;
  return false;
}

// Elements whose whole subtree textOfHTML unlinks and frees, so none of their text reaches the
// result.
bool isDropped(const char* name) {
  return std::strcmp(name, "head") == 0 || std::strcmp(name, "script") == 0 || std::strcmp(name, "style") == 0 ||
         std::strcmp(name, "noscript") == 0 || std::strcmp(name, "template") == 0;
}

// The next node in document order after `node` without entering its children.
xmlNodePtr nextSkippingChildren(xmlNodePtr node, xmlNodePtr root) {
  // Climbs until some ancestor has a next sibling. Stopping at root keeps the walk inside root's
  // subtree, and the result is null once root's last descendant is done, or at once when node is
  // root.
  while (node && node != root) {
    if (node->next) return node->next;
    node = node->parent;
  }
  return nullptr;
}

struct DocFree {
  void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
struct StringFree {
  void operator()(xmlChar* s) const { xmlFree(s); }
};

}  // namespace

// Scans each '<' that begins "<meta" in any case, then each "charset" up to that tag's '>', and
// returns the first one that parses. A meta tag without a usable charset moves on to the next '<'.
// Because "charset" is searched anywhere inside the tag, content="text/html; charset=iso-8859-2"
// yields iso-8859-2.
std::optional<std::string> sniffedCharset(std::string_view html) {
  std::string_view head = html.substr(0, std::min(html.size(), kCharsetSniffBytes));
  // Read as Latin-1: each byte its own character, so byte positions serve.
  for (size_t meta = 0; (meta = head.find('<', meta)) != std::string_view::npos; ++meta) {
    if (!startsWithNoCase(head, meta, "<meta")) continue;
    for (size_t i = meta + 5; i < head.size() && head[i] != '>'; ++i)
      if (startsWithNoCase(head, i, "charset"))
        if (auto name = charsetAt(head, i)) return name;
  }
  return std::nullopt;
}

// Each byte becomes one code point, and bytes outside 0x80–0x9F map to themselves. A table entry
// can take up to three UTF-8 bytes, so the reserve covers only the all-ASCII case.
std::string decodeWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    velto::strings::appendUTF8(out, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b);
  }
  return out;
}

// Names are lowered only to match the shortcuts below; iconv receives the name as written.
std::optional<std::string> decodeAs(std::string_view bytes, const std::string& charset) {
  std::string lower = velto::strings::lowerASCII(charset);
  if (lower == "utf-8" || lower == "utf8") {
    if (!velto::utf8::isValid(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  if (lower == "windows-1252" || lower == "cp1252" || lower == "iso-8859-1" || lower == "latin1" ||
      lower == "us-ascii")
    return decodeWindows1252(bytes);  // the web reads all of these as Windows-1252
  // An encoding iconv doesn't know makes iconv_open fail, and the result is none.
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // Copied because iconv advances a non-const char pointer through its input.
  std::string in(bytes);
  char* src = in.data();
  size_t left = in.size();
  char buffer[4096];
  bool ok = true;
  // Converts into a 4096-byte buffer, keeping whatever each call wrote. E2BIG only means the
  // buffer filled, so the loop goes on. Any other error, such as an invalid or incomplete
  // sequence, ends the conversion with none.
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok || !velto::utf8::isValid(out)) return std::nullopt;
  return out;
}

std::optional<std::string> textOfHTML(std::string_view bytes) {
  if (bytes.size() > kMaxHTMLBytes) return std::nullopt;
  std::optional<std::string> text;
  // A missing, unknown or undecodable sniffed charset all fall through to the next line. There
  // valid UTF-8 is kept as it is and anything else goes to decodeWindows1252, which never fails,
  // so text always holds a value after it.
  if (auto charset = sniffedCharset(bytes)) text = decodeAs(bytes, *charset);
  if (!text) text = velto::utf8::isValid(bytes) ? std::string(bytes) : decodeWindows1252(bytes);
  // The parser reads UTF-8 as given: no network, no external entities, no messages.
  std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(
      text->data(), static_cast<int>(text->size()), nullptr, "UTF-8",
      HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NODEFDTD));
  if (!doc) return std::nullopt;
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (!root) return std::nullopt;
  // One walk in document order, without recursion (the nesting is the page's).
  for (xmlNodePtr node = root; node;) {
    if (node->type == XML_ELEMENT_NODE && node->name) {
      const char* name = reinterpret_cast<const char*>(node->name);
      if (isDropped(name) && node != root) {
        xmlNodePtr next = nextSkippingChildren(node, root);
        xmlUnlinkNode(node);
        xmlFreeNode(node);
        node = next;
        continue;
      }
      // The newline becomes the block's last child before its children are walked, and the walk
      // later passes it as a text node. Example: <p>a</p><p>b</p> reads "a\nb\n". An empty br
      // gains the newline as its only child.
      if (isBlock(name)) xmlAddChild(node, xmlNewDocText(doc.get(), reinterpret_cast<const xmlChar*>("\n")));
    }
    if (node->type == XML_ELEMENT_NODE && node->children) node = node->children;
    else node = nextSkippingChildren(node, root);
  }
  // xmlNodeGetContent joins all text under root, inserted newlines included. A null result gives
  // empty text rather than none.
  std::unique_ptr<xmlChar, StringFree> content(xmlNodeGetContent(root));
  if (!content) return std::string();
  return std::string(reinterpret_cast<const char*>(content.get()));
}

}  // namespace uikit::paste
