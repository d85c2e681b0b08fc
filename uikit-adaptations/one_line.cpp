/*
 * Splits UTF-8 text into alternating runs of separator and non-separator code points, then
 * rebuilds it run by run. Word runs are copied. The first and last runs are dropped when they are
 * separators. Inner separator runs without a line break are copied unchanged, and inner runs with
 * one are removed while their output offsets are recorded. A space goes in at each recorded offset
 * only if some plain gap survived, so what a break becomes depends on the whole text.
 */
#include "uikit-adaptations/one_line.h"

#include <vector>

#include "base/utf8.h"
#include "platform/appkit/character_set.h"

namespace uikit::paste {

bool isLineBreak(char32_t c) {
  return c == 0x0D || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Space separators, tab and every line break: the text system's white space with newlines.
bool isSeparator(char32_t c) { return appkit::NSCharacterSet::whitespaceAndNewlineCharacterSet().longCharacterIsMember(c); }

std::string foldToOneLine(std::string_view text) {
  if (text.empty()) return "";
  // Runs of separators and of other characters, as byte ranges.
  struct Run {
    size_t begin, end;
    bool separators, lineBreak;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < text.size();) {
    velto::utf8::CodePoint cp = velto::utf8::codePointAt(text, i);
    char32_t c = cp.value;
    size_t length = cp.length;
    bool sep = isSeparator(c);
    // A run starts whenever the separator flag flips, so neighbouring runs always differ in kind;
    // lineBreak starts false and only matters for separator runs.
    if (runs.empty() || runs.back().separators != sep) runs.push_back({i, i, sep, false});
    runs.back().end = i + length;
    // One line-break code point anywhere in a separator run marks the whole run, so " \n " counts
    // as a break gap.
    runs.back().lineBreak = runs.back().lineBreak || isLineBreak(c);
    i += length;
  }
  // An all-separator text is a single run that is both first and last, so the loop would drop it
  // entirely; it gives " " here instead.
  if (runs.size() == 1 && runs[0].separators) return " ";
  std::string out;
  std::vector<size_t> breaks;
  bool plainGap = false;
  for (size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    if (!run.separators) {
      out.append(text.substr(run.begin, run.end - run.begin));
      continue;
    }
    if (r == 0 || r + 1 == runs.size()) continue;  // leading and trailing separators go
    if (run.lineBreak) {
      // Offsets are positions in out at this moment, before any space is inserted.
      breaks.push_back(out.size());
    } else {
      out.append(text.substr(run.begin, run.end - run.begin));
      plainGap = true;
    }
  }
  if (plainGap)
    for (auto it = breaks.rbegin(); it != breaks.rend(); ++it) out.insert(*it, " ");
  return out;
}

}  // namespace uikit::paste
