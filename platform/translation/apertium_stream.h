// Marked text as the translation service carries it: runs of text, each with an optional link,
// written into Apertium's stream format (links as superblanks, which the pipeline copies through
// untranslated and keeps between the words around them) and read back from its output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace translation_service {

struct Run {
  std::string text;
  std::string link;  // empty: the run has none
  bool operator==(const Run&) const = default;
};
using AttributedText = std::vector<Run>;

// Appends a run, joining it to the last one when both carry the same link; empty text adds nothing.
void append(AttributedText& text, std::string_view characters, std::string_view link = {});

// The stream Apertium reads for the text: its characters escaped, each linked run between an
// opening and a closing superblank, and an empty superblank at the end (without it the pipeline
// drops a final full stop).
std::string toStream(const AttributedText& text);
// Apertium's output read back into runs; absent when the output is not a well-formed stream (an
// unclosed blank, a dangling escape, a link opened in a link).
std::optional<AttributedText> fromStream(std::string_view stream);

}  // namespace translation_service
