/*
 * Picks the font that decides a Text's optical lift from the characters a reader can actually see,
 * or returns null when no lift applies. RCTTextOpticalFont first rejects texts with inline views,
 * attachments or no characters. It then gathers the seen ranges, from the layout through
 * RCTTextShownCharacters or else from the first characters. It requires a lowercase letter among
 * them, and only then lets RCTTextDominantFont count characters per font. Shown and hidden
 * characters collect in two separate IndexSets, and the result is shown minus hidden.
 */
#include "uikit-adaptations/text_optical_font.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/appkit/character_set.h"

namespace uikit {
namespace {

using appkit::NSRange;

// Character indices as disjoint ranges (start -> end), merged as they are added.
class IndexSet {
 public:
  // Merges the new range with any stored range it overlaps or touches. For example, with 2->5
  // stored, adding {5,3} leaves the single range 2->8, because the predecessor's end 5 is >= the
  // new start 5.
  void add(NSRange range) {
    if (range.length == 0) return;
    unsigned long start = range.location, end = range.end();
    // upper_bound finds the first range starting after start, so only its predecessor can begin
    // earlier yet still reach start.
    auto it = ranges_.upper_bound(start);
    if (it != ranges_.begin()) {
      auto before = std::prev(it);
      if (before->second >= start) {
        start = before->first;
        end = std::max(end, before->second);
        it = ranges_.erase(before);
      }
    }
    // Absorbs the following ranges that begin at or before the growing end, keeping the map's
    // ranges disjoint and ascending.
    while (it != ranges_.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    ranges_.emplace(start, end);
  }
  void add(unsigned long index) { add(NSRange{index, 1}); }

  // These ranges without the other's.
  std::vector<NSRange> minus(const IndexSet& other) const {
    std::vector<NSRange> out;
    for (auto [start, end] : ranges_) {
      unsigned long at = start;
      auto it = other.ranges_.upper_bound(start);
      // Steps back one so that another range starting before this one but reaching into it is also
      // subtracted.
      if (it != other.ranges_.begin()) --it;
      for (; it != other.ranges_.end() && it->first < end; ++it) {
        if (it->second <= at) continue;
        if (it->first > at) out.push_back(NSRange{at, it->first - at});
        at = std::max(at, it->second);
      }
      if (at < end) out.push_back(NSRange{at, end - at});
    }
    return out;
  }

 private:
  std::map<unsigned long, unsigned long> ranges_;
};

// Walks the ranges by code point and stops at the text's end even if a range runs past it; a code
// point above 0xFFFF spans two UTF-16 units.
bool hasLowercase(const std::u16string& text, const std::vector<NSRange>& ranges) {
  const auto& lowercase = appkit::NSCharacterSet::lowercaseLetterCharacterSet();
  for (NSRange range : ranges) {
    for (unsigned long i = range.location; i < range.end() && i < text.size();) {
      char32_t c = appkit::codePointAt(text, i);
      if (lowercase.longCharacterIsMember(c)) return true;
      i += c > 0xFFFF ? 2 : 1;
    }
  }
  return false;
}

}  // namespace

std::vector<NSRange> RCTTextShownCharacters(appkit::NSLayoutManager& layoutManager,
                                            appkit::NSTextContainer& textContainer) {
  IndexSet shown, hidden;
  unsigned long shownGlyphs = 0, steps = 0;
  // The budget is checked before every glyph step and after every line. Because the check is "more
  // than 511", a 512th shown glyph is still taken before the walk stops, which is why a long line
  // yields exactly 512 characters.
  auto spent = [&] { return shownGlyphs > kOpticalShownGlyphLimit || steps >= kOpticalStepLimit; };
  NSRange glyphs = layoutManager.glyphRangeForTextContainer(textContainer);
  if (glyphs.length == 0) return {};
  appkit::NSLayoutManager& lm = layoutManager;
  lm.enumerateLineFragmentsForGlyphRange(glyphs, [&](appkit::NSRect, appkit::NSRect, appkit::NSTextContainer&,
                                                     NSRange line, bool& stop) {
    const unsigned long lineEnd = line.end();
    // The whole truncated run counts as one step. Only the characters of its first and last glyphs
    // are marked hidden; the ones between are simply never added to shown.
    NSRange truncated = lm.truncatedGlyphRangeInLineFragmentForGlyphAtIndex(line.location);
    const bool isTruncated = truncated.location != appkit::NSNotFound && truncated.length > 0;
    for (unsigned long g = line.location; g < lineEnd;) {
      if (spent()) break;
      ++steps;
      if (isTruncated && truncated.contains(g)) {
        unsigned long clippedEnd = std::min(truncated.end(), lineEnd);
        hidden.add(lm.characterIndexForGlyphAtIndex(g));
        if (clippedEnd > g + 1) hidden.add(lm.characterIndexForGlyphAtIndex(clippedEnd - 1));
        g = clippedEnd;
        continue;
      }
      if (lm.notShownAttributeForGlyphAtIndex(g)) {
        hidden.add(lm.characterIndexForGlyphAtIndex(g));
        ++g;
        continue;
      }
      // Maps the glyph to its characters, then those characters back to every glyph drawing them.
      // If a cluster of two or more glyphs has a not-shown glyph at either end or among its first
      // 32, the whole character range is hidden.
      NSRange characters = lm.characterRangeForGlyphRange(NSRange{g, 1});
      NSRange drawing = lm.glyphRangeForCharacterRange(characters);
      bool partlyHidden = false;
      if (drawing.length >= 2) {
        partlyHidden = lm.notShownAttributeForGlyphAtIndex(drawing.location) ||
                       lm.notShownAttributeForGlyphAtIndex(drawing.end() - 1);
        for (unsigned long k = drawing.location; !partlyHidden && k < drawing.location + std::min(drawing.length, 32ul); ++k)
          partlyHidden = lm.notShownAttributeForGlyphAtIndex(k);
      }
      if (partlyHidden) {
        hidden.add(characters);
        // max keeps the walk advancing even when the cluster's end is not past g.
        g = std::max(drawing.end(), g + 1);
        continue;
      }
      shown.add(characters);
      ++shownGlyphs;
      ++g;
    }
    if (spent()) stop = true;
  });
  // Subtracting hidden last means a character that one glyph showed but another hid is left out.
  return shown.minus(hidden);
}

appkit::FontRef RCTTextDominantFont(const appkit::NSAttributedString& text, const std::vector<NSRange>& ranges) {
  const auto& spaces = appkit::NSCharacterSet::whitespaceAndNewlineCharacterSet();
  const auto& controls = appkit::NSCharacterSet::controlCharacterSet();
  const std::u16string& units = text.utf16();
  std::vector<std::pair<appkit::FontRef, unsigned long>> totals;
  appkit::FontRef best;
  unsigned long bestTotal = 0;
  for (NSRange range : ranges) {
    text.enumerateRuns(range, [&](const appkit::NSTextAttributes& attributes, NSRange run) {
      if (!attributes.font) return;
      unsigned long count = 0;
      for (unsigned long i = run.location; i < run.end();) {
        char16_t first = units[i];
        if (!spaces.characterIsMember(first) && !controls.characterIsMember(first)) ++count;
        NSRange sequence = appkit::rangeOfComposedCharacterSequenceAtIndex(units, i);
        i = std::max(sequence.end(), i + 1);
      }
      auto entry = std::find_if(totals.begin(), totals.end(),
                                [&](const auto& t) { return appkit::sameFont(t.first, attributes.font); });
      if (entry == totals.end()) entry = totals.insert(totals.end(), {attributes.font, 0});
      entry->second += count;
      if (entry->second > bestTotal) {
        bestTotal = entry->second;
        best = entry->first;
      }
    });
  }
  return best;
}

bool RCTTextHasAttachments(const appkit::NSAttributedString& text) {
  bool found = false;
  text.enumerateRuns(NSRange{0, text.length()}, [&](const appkit::NSTextAttributes& attributes, NSRange) {
    if (attributes.attachment) found = true;
  });
  return found;
}

appkit::FontRef RCTTextOpticalFont(const appkit::NSAttributedString& text, appkit::NSLayoutManager* layoutManager,
                                   appkit::NSTextContainer* textContainer, unsigned long inlineViewCount) {
  if (inlineViewCount > 0 || text.length() == 0) return nullptr;
  if (RCTTextHasAttachments(text)) return nullptr;
  std::vector<NSRange> shown;
  if (layoutManager && textContainer)
    shown = RCTTextShownCharacters(*layoutManager, *textContainer);
  else
    shown.push_back(NSRange{0, std::min(text.length(), kOpticalUnlaidCharacters)});
  if (!hasLowercase(text.utf16(), shown)) return nullptr;
  return RCTTextDominantFont(text, shown);
}

}  // namespace uikit
