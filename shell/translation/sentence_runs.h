// Cuts a text too long for one translation request into runs: whole sentences where they fit,
// words where a sentence is too long, slices of characters where even a word is. Each run keeps
// the white space that ended it apart, so that its translation goes back between the input's
// spacing; the runs joined in order give back the input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace translation {

struct SentenceRun {
  std::string text;  // without its trailing white space
  std::string gap;   // the white space that ended it
  bool operator==(const SentenceRun&) const = default;
};

namespace SentenceRuns {

// Lengths in characters; a limit below 1 cuts as 1.
std::vector<SentenceRun> split(const std::string& text, size_t limit);

}  // namespace SentenceRuns
}  // namespace translation
