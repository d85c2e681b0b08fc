/*
 * Cuts an over-long text into sentence runs, falling back from sentences to words to character
 * slices. `chunks` works down a list of text units. `segments` cuts the text at the starts of the
 * first unit, and an accumulator packs neighbouring segments while their whole stays within the
 * limit. A segment too long by itself is recursed into with the next unit, and past the last unit
 * `characterSlices` cuts it. `run` then moves each chunk's trailing white space into the run's
 * gap.
 */
#include "shell/translation/sentence_runs.h"

#include <algorithm>
#include <span>

#include "platform/translation/text_units.h"

namespace translation {

namespace {

using translation_service::characterCount;
using translation_service::TextUnit;

// Cuts at every token start past the previous cut, so a start at 0 or a repeated start makes no
// empty segment. The text after the last cut is always pushed, so an empty text gives one empty
// segment and the segments joined give back the text.
std::vector<std::string> segments(const std::string& text, TextUnit unit) {
  std::vector<std::string> out;
  size_t cut = 0;
  for (size_t start : translation_service::tokenStarts(text, unit)) {
    if (start <= cut) continue;
    out.push_back(text.substr(cut, start - cut));
    cut = start;
  }
  out.push_back(text.substr(cut));
  return out;
}

// Packs greedily, for example "One two. Three four." at limit 12: the sentence segments "One two.
// " (9) and "Three four." (11) make 20 together, so they become two chunks. Chunks keep segment
// order, and each one fits the limit unless it is a slice cut by `characterSlices`.
std::vector<std::string> chunks(const std::string& text, size_t limit, std::span<const TextUnit> units) {
  if (characterCount(text) <= limit) return {text};
  if (units.empty()) return translation_service::characterSlices(text, limit);
  std::vector<std::string> out;
  std::string accumulator;
  for (const std::string& segment : segments(text, units.front())) {
    size_t length = characterCount(segment);
    // The accumulator is flushed before the long segment's pieces so that the chunks stay in text
    // order.
    if (length > limit) {
      if (!accumulator.empty()) out.push_back(std::move(accumulator));
      // A moved-from string has unspecified contents, so it is cleared before it is reused.
      accumulator.clear();
      for (std::string& piece : chunks(segment, limit, units.subspan(1))) out.push_back(std::move(piece));
      continue;
    }
    // Counted whole: a segment that begins with a combining mark would join the accumulator's last character.
    if (!accumulator.empty() && characterCount(accumulator + segment) > limit) {
      out.push_back(std::move(accumulator));
      accumulator.clear();
    }
    accumulator += segment;
  }
  if (!accumulator.empty()) out.push_back(std::move(accumulator));
  return out;
}

// A chunk of white space only becomes a run with empty text and the whole chunk as its gap.
SentenceRun run(const std::string& chunk) {
  size_t gap = translation_service::trailingSpace(chunk).size();
  return {chunk.substr(0, chunk.size() - gap), chunk.substr(chunk.size() - gap)};
}

}  // namespace

std::vector<SentenceRun> SentenceRuns::split(const std::string& text, size_t limit) {
  // A text that fits comes back as one run with an empty gap, even when it ends in white space.
  if (characterCount(text) <= limit) return {SentenceRun{text, {}}};
  static constexpr TextUnit kUnits[] = {TextUnit::sentence, TextUnit::word};
  std::vector<SentenceRun> runs;
  // A limit of 0 is cut as 1, because chunks of at most 0 characters could hold nothing.
  for (const std::string& chunk : chunks(text, std::max<size_t>(limit, 1), kUnits)) runs.push_back(run(chunk));
  return runs;
}

}  // namespace translation
