/*
 * Packs short passages into one marked request text and restores each passage from the translated
 * runs. packs groups consecutive passages by length. text marks every piece with its passage and
 * piece number, and every gap with the number of the passage after it. parts walks the runs in
 * order, remembering the last piece and the last gap, and spoils a passage whenever its markers
 * come out of order, sit in a wrong or dirty gap, or mix with a neighbour's. Passages left
 * unspoiled, whole and free of swallowed gap characters get their source's outer white space back.
 */
#include "shell/translation/packed_passages.h"

#include <set>

#include "platform/translation/text_units.h"
#include "shell/translation/markers.h"

namespace translation {

namespace {

using translation_service::characterCount;

// The gap's counted length: its two spaces and the character between them; every join adds this to
// a pack's size.
constexpr size_t kGapLength = 3;
constexpr std::string_view kDot = "\xc2\xb7";

std::string joined(const Passage& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

// (passage, piece) of a piece marker.
std::optional<std::pair<long long, long long>> index(std::string_view link) {
  // Skips the 9 characters of "vc-piece:" and splits the rest on dots, dropping empty parts, so
  // "0..1" reads as 0 and 1 while "3" or "0.1.2" is refused.
  std::string_view rest = link.size() > 9 ? link.substr(9) : std::string_view();
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= rest.size();) {
    size_t dot = rest.find('.', start);
    if (dot == std::string_view::npos) dot = rest.size();
    if (dot > start) parts.push_back(rest.substr(start, dot - start));
    start = dot + 1;
  }
  if (parts.size() != 2) return std::nullopt;
  auto p = markers::decimal(parts[0]), j = markers::decimal(parts[1]);
  if (!p || !j) return std::nullopt;
  return std::make_pair(*p, *j);
}

// Whether the gap run's text is only spacing and the gap's own characters.
bool cleanGap(std::string_view text) {
  // Accepts any mix of the gap's middle character and leading white space; any other character
  // makes the gap dirty, and an empty gap text counts as clean.
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, kDot.size()) == kDot) {
      i += kDot.size();
      continue;
    }
    size_t start = i;
    std::string_view rest = text.substr(i);
    size_t space = translation_service::leadingSpace(rest).size();
    if (space == 0) return false;
    i = start + space;
  }
  return true;
}

}  // namespace

// Counted with characterCount, the same measure that limit and kAlone are compared against.
size_t PackedPassages::size(const Passage& passage) {
  size_t total = 0;
  for (const std::string& piece : passage) total += characterCount(piece);
  return total;
}

std::vector<PackRange> PackedPassages::packs(const std::vector<Passage>& passages, size_t limit, size_t count) {
  std::vector<PackRange> out;
  size_t start = 0, packSize = 0;
  for (size_t i = 0; i < passages.size(); ++i) {
    size_t length = size(passages[i]);
    // A passage of kAlone characters or more closes the open pack and travels in a pack of its
    // own.
    if (length >= kAlone) {
      if (i > start) out.push_back({start, i});
      out.push_back({i, i + 1});
      start = i + 1;
      packSize = 0;
    } else if (i == start) {
      // A pack's first passage always starts it, even when it alone exceeds limit.
      packSize = length;
    } else if (size_t candidate = packSize + length + kGapLength; candidate > limit || i - start >= count) {
      out.push_back({start, i});
      start = i;
      packSize = length;
    } else {
      packSize = candidate;
    }
  }
  // Closes the last open pack; an empty input gives no ranges.
  if (passages.size() > start) out.push_back({start, passages.size()});
  return out;
}

translation_service::AttributedText PackedPassages::text(const std::vector<Passage>& passages) {
  translation_service::AttributedText out;
  for (size_t p = 0; p < passages.size(); ++p) {
    // A gap run stands before every passage but the first, numbered by the passage that follows
    // it, so "vc-gap:2" precedes passage 2.
    if (p > 0) out.push_back({std::string(kGapText), std::string(markers::kGap) + ":" + std::to_string(p)});
    for (size_t j = 0; j < passages[p].size(); ++j) {
      // An empty piece gets no run and so is never seen, which leaves its passage unrestored.
      if (passages[p][j].empty()) continue;
      out.push_back({passages[p][j], std::string(markers::kPiece) + ":" + std::to_string(p) + "." + std::to_string(j)});
    }
  }
  return out;
}

std::vector<std::optional<Passage>> PackedPassages::parts(const translation_service::AttributedText& translated,
                                                          const std::vector<Passage>& passages) {
  const size_t n = passages.size();
  std::vector<Passage> output;
  std::vector<std::vector<bool>> seen;
  for (const Passage& p : passages) {
    output.emplace_back(p.size());
    seen.emplace_back(p.size(), false);
  }
  std::vector<bool> spoiled(n, false);
  std::string pending;
  std::set<size_t> leftBehind;
  // afterPiece sends unlinked text to the previous piece; gapSeen and gapIndex tell whether a gap
  // followed the previous piece and which passage it named.
  bool noPieceYet = true, afterPiece = false, gapSeen = false;
  long long gapIndex = -1;
  size_t previousPassage = 0, previousPiece = 0;
  // Returned when any run has an unknown scheme or an out-of-range piece number: one bad marker
  // refuses every passage.
  std::vector<std::optional<Passage>> none(n);

  for (const translation_service::Run& run : translated) {
    if (run.link.empty()) {
      if (afterPiece) {
        output[previousPassage][previousPiece] += run.text;
      } else {
        pending += run.text;
      }
      continue;
    }
    auto scheme = markers::scheme(run.link);
    if (!scheme || (*scheme != markers::kGap && *scheme != markers::kPiece)) return none;
    if (*scheme == markers::kGap) {
      // Unlinked text gathered since the previous gap is dropped, and text after the gap no longer
      // belongs to the previous piece.
      pending.clear();
      // An unreadable gap number becomes -1, which names no passage.
      gapIndex = markers::decimal(std::string_view(run.link).substr(markers::kGap.size() + 1)).value_or(-1);
      // A dirty gap spoils the passages on both sides: the one of the previous piece and the one
      // the gap names.
      if (!cleanGap(run.text)) {
        if (!noPieceYet) spoiled[previousPassage] = true;
        if (gapIndex >= 0 && static_cast<size_t>(gapIndex) < n) spoiled[static_cast<size_t>(gapIndex)] = true;
      }
      gapSeen = true;
      afterPiece = false;
      continue;
    }
    auto at = index(run.link);
    if (!at || at->first < 0 || static_cast<size_t>(at->first) >= n || at->second < 0 ||
        static_cast<size_t>(at->second) >= passages[static_cast<size_t>(at->first)].size())
      return none;
    size_t p = static_cast<size_t>(at->first), j = static_cast<size_t>(at->second);
    bool gapNamesThis = gapSeen && gapIndex == static_cast<long long>(p);
    // The first piece must be in passage 0 with no gap before it, or follow a gap naming its own
    // passage.
    if (noPieceYet) {
      if ((!gapSeen && p != 0) || (gapSeen && !gapNamesThis)) spoiled[p] = true;
    } else if (p == previousPassage) {
      // A gap inside one passage means the service moved a gap between its pieces.
      if (gapSeen) spoiled[p] = true;
    } else {
      // Moving to another passage needs a gap naming it in between; with no gap at all both
      // passages are spoiled, since their texts ran together.
      if (!gapNamesThis) {
        spoiled[p] = true;
        if (!gapSeen) spoiled[previousPassage] = true;
      }
      // A passage met again after the walk left it is spoiled, so pieces of 0, then 1, then 0
      // again spoil passage 0.
      leftBehind.insert(previousPassage);
      if (leftBehind.count(p)) spoiled[p] = true;
    }
    // Text gathered since the last gap, before any piece claimed it, opens this piece.
    if (!afterPiece) {
      output[p][j] += pending;
      pending.clear();
    }
    seen[p][j] = true;
    output[p][j] += run.text;
    previousPassage = p;
    previousPiece = j;
    noPieceYet = false;
    afterPiece = true;
    gapSeen = false;
  }

  std::vector<std::optional<Passage>> answer(n);
  for (size_t p = 0; p < n; ++p) {
    if (spoiled[p]) continue;
    // Restored only when each piece was named and holds non-blank text.
    bool whole = true;
    for (size_t j = 0; j < output[p].size() && whole; ++j)
      whole = seen[p][j] && !translation_service::isBlank(output[p][j]);
    if (!whole) continue;
    // A source with no gap character whose translation has one has swallowed part of a gap, and is
    // refused.
    if (joined(passages[p]).find(kDot) == std::string::npos) {
      bool swallowed = false;
      for (const std::string& piece : output[p]) swallowed = swallowed || piece.find(kDot) != std::string::npos;
      if (swallowed) continue;
    }
    answer[p] = withSourceEdges(std::move(output[p]), passages[p]);
  }
  return answer;
}

// Only the first piece's leading and the last piece's trailing white space are replaced: source ["
// Hi", "there\n"] with translation ["Salut ", "là"] gives [" Salut ", "là\n"]; a single piece gets
// both edges.
Passage PackedPassages::withSourceEdges(Passage translated, const Passage& source) {
  if (translated.empty() || source.empty()) return translated;
  std::string& first = translated.front();
  first = std::string(translation_service::leadingSpace(source.front())) +
          first.substr(translation_service::leadingSpace(first).size());
  std::string& last = translated.back();
  last = last.substr(0, last.size() - translation_service::trailingSpace(last).size()) +
         std::string(translation_service::trailingSpace(source.back()));
  return translated;
}

}  // namespace translation
