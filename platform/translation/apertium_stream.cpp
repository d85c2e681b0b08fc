/*
 * Converts runs of linked text into Apertium's stream format and back. toStream escapes each run's
 * characters with escapeInto and wraps each linked run between two superblanks. The first holds an
 * anchor tag carrying the link, escaped by attribute; the second holds the end tag. An empty blank
 * ends the stream. fromStream walks the output and collects unescaped characters in a pending
 * buffer. At each plain blank it flushes that buffer under the current link and hands the blank's
 * content to Reader, whose link and inLink state carry an open link from one blank to the next.
 * Both directions use append, so neighbouring runs with the same link merge.
 */
#include "platform/translation/apertium_stream.h"

namespace translation_service {

namespace {

// Characters the stream format reserves; escapeInto writes a backslash before each of them.
constexpr std::string_view kSpecial = "\\^$/@<>{}[]*";
constexpr std::string_view kOpen = "<a href=\"";
constexpr std::string_view kClose = "</a>";

// Used for run text and for the whole tag inside a blank, so a "]" or quote in a link cannot end
// the blank early; fromStream removes the backslashes before Reader sees the content.
void escapeInto(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\0') continue;  // ends a request in the pipeline's null-flush mode
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
}

// The link text of a blank, escaped for an attribute: quotes and angle brackets can't end it.
std::string attribute(std::string_view link) {
  std::string out;
  for (char c : link) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses attribute: each of the four entities becomes its character again, and any other "&" is
// kept as it is. Example: "a&amp;lt;" reads back as "a&lt;", because the scan resumes after the
// matched "&amp;".
std::string unattribute(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      auto take = [&](std::string_view entity, char c) {
        if (text.substr(i, entity.size()) != entity) return false;
        out += c;
        // Leaves i on the entity's last character; the loop's ++i then moves past it.
        i += entity.size() - 1;
        return true;
      };
      if (take("&quot;", '"') || take("&lt;", '<') || take("&gt;", '>') || take("&amp;", '&')) continue;
    }
    out += text[i];
  }
  return out;
}

// Holds the runs read so far and the link open across blanks: a link opened in one blank covers
// the text and blanks that follow until a blank with the closing tag.
struct Reader {
  AttributedText out;
  std::string link;
  bool inLink = false;

  // A blank's content: link tags open and close the link; anything else is spacing kept as text.
  bool blank(std::string_view content) {
    size_t i = 0;
    std::string spacing;
    while (i < content.size()) {
      if (content.substr(i, kOpen.size()) == kOpen) {
        size_t end = content.find("\">", i + kOpen.size());
        // An anchor whose attribute never ends, or one opened while a link is already open, makes
        // the stream unreadable.
        if (end == std::string_view::npos || inLink) return false;
        // Spacing before an opening tag belongs outside the new link.
        append(out, spacing, inLink ? std::string_view(link) : std::string_view());
        spacing.clear();
        // The link is the attribute text between kOpen and the closing quote and bracket, with its
        // entities restored.
        link = unattribute(content.substr(i + kOpen.size(), end - i - kOpen.size()));
        inLink = true;
        // Skips the two characters of "\">".
        i = end + 2;
      } else if (content.substr(i, kClose.size()) == kClose) {
        // A closing tag with no open link makes the stream unreadable.
        if (!inLink) return false;
        append(out, spacing, link);
        spacing.clear();
        inLink = false;
        link.clear();
        i += kClose.size();
      } else {
        // Anything that is not a tag is kept as text, such as the spaces the pipeline merges into
        // a blank.
        spacing += content[i++];
      }
    }
    // Spacing after the last tag takes the link still open. In "</a> <a href=...>" the space falls
    // between the close and the open, so it becomes an unlinked run.
    append(out, spacing, inLink ? std::string_view(link) : std::string_view());
    return true;
  }
};

}  // namespace

// Empty characters return before any run is added, so a linked run with no text disappears rather
// than leaving an empty entry.
void append(AttributedText& text, std::string_view characters, std::string_view link) {
  if (characters.empty()) return;
  if (!text.empty() && text.back().link == link) {
    text.back().text.append(characters);
    return;
  }
  text.push_back(Run{std::string(characters), std::string(link)});
}

std::string toStream(const AttributedText& text) {
  std::string out;
  for (const Run& run : text) {
    if (run.link.empty()) {
      escapeInto(out, run.text);
      continue;
    }
    // The whole tag is built first and then escaped, so its quotes and angle brackets reach the
    // stream as backslash sequences.
    std::string open = std::string(kOpen) + attribute(run.link) + "\">";
    out += '[';
    escapeInto(out, open);
    out += ']';
    escapeInto(out, run.text);
    out += '[';
    escapeInto(out, kClose);
    out += ']';
  }
  // fromStream reads this as a blank with empty content, which adds nothing.
  out += "[]";
  return out;
}

std::optional<AttributedText> fromStream(std::string_view stream) {
  Reader reader;
  std::string pending;
  // Must run before each blank so that text keeps its order against the link tags.
  auto flush = [&] {
    append(reader.out, pending, reader.inLink ? std::string_view(reader.link) : std::string_view());
    pending.clear();
  };
  for (size_t i = 0; i < stream.size(); ++i) {
    char c = stream[i];
    if (c == '\\') {
      // A backslash at the very end has nothing to escape.
      if (++i == stream.size()) return std::nullopt;
      pending += stream[i];
    } else if (c == '[') {
      // "[[...]]" is a blank bound to the word that follows; ours are plain blanks, so its
      // content (the pipeline's own) is dropped.
      bool bound = i + 1 < stream.size() && stream[i + 1] == '[';
      std::string content;
      // j starts after one bracket for a plain blank and after two for a bound one.
      size_t j = i + (bound ? 2 : 1);
      for (; j < stream.size(); ++j) {
        if (stream[j] == '\\') {
          if (++j == stream.size()) return std::nullopt;
          content += stream[j];
        } else if (stream[j] == ']') {
          break;
        } else {
          content += stream[j];
        }
      }
      // No closing bracket was found before the end: an unclosed blank.
      if (j == stream.size()) return std::nullopt;
      if (bound) {
        // A bound blank needs a second "]"; "[[sin cerrar]" fails here. Setting i to j+1 lets the
        // loop's ++i step past "]]".
        if (j + 1 >= stream.size() || stream[j + 1] != ']') return std::nullopt;
        i = j + 1;
        continue;
      }
      flush();
      if (!reader.blank(content)) return std::nullopt;
      // i is left on "]"; the loop's ++i moves past it.
      i = j;
    } else if (c == '\0') {
      continue;
    } else {
      pending += c;
    }
  }
  flush();
  // A link opened and never closed, as in "[<a href=\"x\">]abierto", makes the stream unreadable.
  if (reader.inLink) return std::nullopt;
  return std::move(reader.out);
}

}  // namespace translation_service
