/*
 * Lays plain text out into fixed-advance glyphs and lines: NSLayoutManager reads an
 * NSTextStorage's UTF-16 text and font runs and fills its text containers one after another. Each
 * glyph is one code point advancing 0.6 × its point size, and layOut rebuilds the glyph and
 * character maps, not-shown flags and line records in one pass. Storage edits and container
 * setters only clear valid_; every query calls ensureLayout, so layout happens on the next read.
 * The manager holds its containers strongly, while container-to-manager and manager-to-storage
 * links are weak.
 */
#include "platform/appkit/layout_manager.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>

#include "platform/appkit/character_set.h"

namespace appkit {
namespace {

// Only this byte's address matters: it keys the storage's associated list of managers.
const char kLayoutManagersKey = 0;
constexpr double kAdvance = 0.6;         // of the point size, per glyph
constexpr double kDefaultPointSize = 12;  // text without a font
constexpr double kLineSpacing = 1.2;     // of the point size, for a font without metrics

// A CR LF pair counts as two breaks, so "a\r\nb" makes three lines, the middle one empty.
bool isLineBreak(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

}  // namespace

// ---- NSTextContainer

runtime::Class& NSTextContainer::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSTextContainer", &runtime::Object::rootClass());
  return cls;
}

std::shared_ptr<NSTextContainer> NSTextContainer::make(NSSize size) {
  auto container = std::make_shared<NSTextContainer>();
  container->size_ = size;
  return container;
}

NSTextContainer::NSTextContainer() : runtime::Object(runtimeClass()) {}

void NSTextContainer::changed() {
  if (auto manager = layoutManager_.lock()) manager->invalidateLayout();
}

void NSTextContainer::setSize(NSSize size) {
  // Unchanged values return early so a valid layout is kept.
  if (size == size_) return;
  size_ = size;
  changed();
}

void NSTextContainer::setMaximumNumberOfLines(unsigned long lines) {
  if (lines == maximumNumberOfLines_) return;
  maximumNumberOfLines_ = lines;
  changed();
}

void NSTextContainer::setLineBreakMode(NSLineBreakMode mode) {
  if (mode == lineBreakMode_) return;
  lineBreakMode_ = mode;
  changed();
}

// ---- NSLayoutManager

runtime::Class& NSLayoutManager::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSLayoutManager", &runtime::Object::rootClass());
  return cls;
}

std::shared_ptr<NSLayoutManager> NSLayoutManager::make() { return std::make_shared<NSLayoutManager>(); }

NSLayoutManager::NSLayoutManager() : runtime::Object(runtimeClass()) {}

void NSLayoutManager::addLayoutManager(NSTextStorage& storage, const std::shared_ptr<NSLayoutManager>& manager) {
  if (!manager) return;
  // The list is read as a copy, appended to and stored back; a manager already in it is ignored.
  auto managers = storage.associatedOr<std::vector<std::shared_ptr<NSLayoutManager>>>(&kLayoutManagersKey, {});
  if (std::find(managers.begin(), managers.end(), manager) != managers.end()) return;
  managers.push_back(manager);
  storage.setAssociated(&kLayoutManagersKey, managers);
  // The storage must be owned by a shared_ptr for shared_from_this; the manager keeps it only
  // weakly.
  manager->storage_ = std::static_pointer_cast<NSTextStorage>(storage.shared_from_this());
  manager->valid_ = false;
  std::weak_ptr<NSLayoutManager> weak = manager;
  // The observer holds the manager weakly and does nothing once it is gone.
  storage.addEditObserver([weak](NSRange, long) {
    if (auto m = weak.lock()) m->invalidateLayout();
  });
}

std::vector<std::shared_ptr<NSLayoutManager>> NSLayoutManager::layoutManagersOf(const NSTextStorage& storage) {
  return storage.associatedOr<std::vector<std::shared_ptr<NSLayoutManager>>>(&kLayoutManagersKey, {});
}

void NSLayoutManager::addTextContainer(const TextContainerRef& container) {
  if (!container) return;
  container->layoutManager_ = std::static_pointer_cast<NSLayoutManager>(shared_from_this());
  containers_.push_back(container);
  valid_ = false;
}

void NSLayoutManager::ensureLayout() {
  if (!valid_) layOut();
}

void NSLayoutManager::layOut() {
  valid_ = true;
  glyphToCharacter_.clear();
  characterToGlyph_.clear();
  notShown_.clear();
  lines_.clear();
  containerGlyphs_.assign(containers_.size(), NSRange{});
  auto storage = storage_.lock();
  static const std::u16string kNone;
  // Without storage the text is empty: no glyphs or lines, though each container still gets an
  // empty range.
  const std::u16string& text = storage ? storage->utf16() : kNone;

  // Glyphs, with each one's advance and the height of a line that holds it.
  std::vector<double> advance, height;
  std::vector<char32_t> codePoints;
  characterToGlyph_.resize(text.size());
  std::vector<double> unitSize(text.size(), kDefaultPointSize), unitHeight(text.size(), kDefaultPointSize * kLineSpacing);
  if (storage) {
    storage->enumerateRuns(NSRange{0, text.size()}, [&](const NSTextAttributes& a, NSRange r) {
      double size = a.font ? a.font->pointSize() : kDefaultPointSize;
      // Line height is ascender minus descender, or 1.2 × point size when that isn't positive: a
      // 10-point font without metrics gives 12, with glyphs advancing 6.
      double line = a.font && a.font->ascender() - a.font->descender() > 0 ? a.font->ascender() - a.font->descender()
                                                                          : size * kLineSpacing;
      for (unsigned long i = r.location; i < r.end(); ++i) {
        unitSize[i] = size;
        unitHeight[i] = line;
      }
    });
  }
  for (unsigned long i = 0; i < text.size();) {
    char32_t c = codePointAt(text, i);
    // A code point above U+FFFF takes a surrogate pair; both units map to the same glyph.
    unsigned long length = c > 0xFFFF ? 2 : 1;
    unsigned long glyph = glyphToCharacter_.size();
    glyphToCharacter_.push_back(i);
    for (unsigned long k = i; k < i + length; ++k) characterToGlyph_[k] = glyph;
    // Control characters and line breaks become glyphs marked not shown, with zero advance.
    bool hidden = NSCharacterSet::controlCharacterSet().longCharacterIsMember(c) || isLineBreak(c);
    notShown_.push_back(hidden);
    codePoints.push_back(c);
    advance.push_back(hidden ? 0 : unitSize[i] * kAdvance);
    height.push_back(unitHeight[i]);
    i += length;
  }
  advances_ = advance;

  const unsigned long n = glyphToCharacter_.size();
  unsigned long g = 0;
  for (size_t ci = 0; ci < containers_.size(); ++ci) {
    const NSTextContainer& container = *containers_[ci];
    // A non-positive container width means no wrapping.
    const double width = container.size().width > 0 ? container.size().width : std::numeric_limits<double>::infinity();
    const unsigned long maxLines = container.maximumNumberOfLines();
    unsigned long start = g, count = 0;
    double y = 0;
    // maxLines 0 means no limit; when the limit is reached without truncation the remaining glyphs
    // go to the next container, or to no line at all.
    while (g < n && !(maxLines > 0 && count == maxLines)) {
      const unsigned long lineStart = g;
      unsigned long i = g, breakAfter = NSNotFound, contentEnd = NSNotFound;
      double x = 0, usedWidth = 0;
      while (i < n) {
        char32_t c = codePoints[i];
        if (isLineBreak(c)) {
          contentEnd = i;
          ++i;
          break;
        }
        if (isSpace(c)) {
          x += advance[i];  // spaces may hang past the edge
          breakAfter = ++i;
          continue;
        }
        // An overflowing glyph ends the line, which backs up to just after the last space if any;
        // a line's first glyph is always taken, so each line makes progress. With width 30 and
        // advances of 6, "abc def" ends at 'e' and backs up, leaving "abc " on the line.
        if (x + advance[i] > width && i > lineStart) {
          if (breakAfter != NSNotFound) i = breakAfter;
          break;
        }
        x += advance[i];
        usedWidth = x;
        ++i;
      }
      if (contentEnd == NSNotFound) contentEnd = i;
      ++count;
      Line line;
      line.container = ci;
      line.glyphs = NSRange{lineStart, i - lineStart};
      // Truncation happens only on the last allowed line, when glyphs remain and the container
      // truncates the tail.
      bool truncates = maxLines > 0 && count == maxLines && i < n &&
                       container.lineBreakMode() == NSLineBreakMode::byTruncatingTail;
      if (truncates) {
        // The ellipsis takes the place of the glyph at the cut.
        double ellipsis = unitSize[glyphToCharacter_[lineStart]] * kAdvance, fit = 0;
        unsigned long j = lineStart;
        while (j < contentEnd && fit + advance[j] + ellipsis <= width) fit += advance[j++];
        // The truncated line takes every remaining glyph, hides those from the cut on, and ends
        // layout, so later containers get empty ranges.
        line.glyphs = NSRange{lineStart, n - lineStart};
        line.truncated = NSRange{j, n - j};
        for (unsigned long k = j; k < n; ++k) notShown_[k] = true;
        usedWidth = fit + ellipsis;
        i = n;
      }
      double lineHeight = 0;
      // The tallest glyph sets the line height; the max keeps at least one glyph in the loop.
      for (unsigned long k = lineStart; k < std::max(i, lineStart + 1) && k < n; ++k)
        lineHeight = std::max(lineHeight, height[k]);
      // Fragment width is the container width, or the used width when the container doesn't wrap.
      line.rect = NSRect::make(0, y, std::isfinite(width) ? width : usedWidth, lineHeight);
      line.used = NSRect::make(0, y, usedWidth, lineHeight);
      y += lineHeight;
      lines_.push_back(line);
      g = i;
    }
    containerGlyphs_[ci] = NSRange{start, g - start};
  }
}

unsigned long NSLayoutManager::numberOfGlyphs() {
  ensureLayout();
  return glyphToCharacter_.size();
}

unsigned long NSLayoutManager::characterIndexForGlyphAtIndex(unsigned long glyphIndex) {
  ensureLayout();
  if (glyphIndex < glyphToCharacter_.size()) return glyphToCharacter_[glyphIndex];
  return characterToGlyph_.size();
}

NSRange NSLayoutManager::characterRangeForGlyphRange(NSRange glyphRange, NSRange* actualGlyphRange) {
  ensureLayout();
  const unsigned long n = glyphToCharacter_.size();
  unsigned long start = std::min(glyphRange.location, n);
  // Capping the length at n before adding keeps a huge length from overflowing: with 5 glyphs, {3,
  // NSNotFound} becomes {3, 2}.
  unsigned long end = std::min(glyphRange.location + std::min(glyphRange.length, n), n);
  end = std::max(end, start);
  if (actualGlyphRange) *actualGlyphRange = NSRange{start, end - start};
  // An end at n maps to the text length, so the last glyph's range runs to the end of the text.
  unsigned long from = characterIndexForGlyphAtIndex(start), to = characterIndexForGlyphAtIndex(end);
  return NSRange{from, to - from};
}

NSRange NSLayoutManager::glyphRangeForCharacterRange(NSRange characterRange, NSRange* actualCharacterRange) {
  ensureLayout();
  const unsigned long units = characterToGlyph_.size(), n = glyphToCharacter_.size();
  unsigned long from = std::min(characterRange.location, units);
  unsigned long to = std::min(from + std::min(characterRange.length, units), units);
  // A range starting or ending inside a surrogate pair covers the pair's whole glyph; an empty
  // range gives an empty glyph range at its start.
  unsigned long start = from < units ? characterToGlyph_[from] : n;
  unsigned long end = to > from ? characterToGlyph_[to - 1] + 1 : start;
  NSRange glyphs{start, end - start};
  if (actualCharacterRange) *actualCharacterRange = characterRangeForGlyphRange(glyphs);
  return glyphs;
}

bool NSLayoutManager::notShownAttributeForGlyphAtIndex(unsigned long glyphIndex) {
  ensureLayout();
  return glyphIndex < notShown_.size() && notShown_[glyphIndex];
}

NSRange NSLayoutManager::glyphRangeForTextContainer(const NSTextContainer& container) {
  ensureLayout();
  for (size_t i = 0; i < containers_.size(); ++i)
    if (containers_[i].get() == &container) return containerGlyphs_[i];
  return NSRange{};
}

const NSLayoutManager::Line* NSLayoutManager::lineOfGlyph(unsigned long glyphIndex) {
  ensureLayout();
  // Lines are stored in glyph order, so the binary search finds the last line starting at or
  // before the glyph; the returned pointer lasts until the next layout.
  auto it = std::upper_bound(lines_.begin(), lines_.end(), glyphIndex,
                             [](unsigned long g, const Line& line) { return g < line.glyphs.location; });
  if (it == lines_.begin()) return nullptr;
  --it;
  return it->glyphs.contains(glyphIndex) ? &*it : nullptr;
}

void NSLayoutManager::enumerateLineFragmentsForGlyphRange(NSRange glyphRange, const LineFragmentBlock& block) {
  ensureLayout();
  auto it = std::upper_bound(lines_.begin(), lines_.end(), glyphRange.location,
                             [](unsigned long g, const Line& line) { return g < line.glyphs.location; });
  if (it != lines_.begin()) --it;
  bool stop = false;
  for (; it != lines_.end() && !stop; ++it) {
    // Lines ending before the range are skipped and the first starting at or past its end stops
    // the walk, so an empty range visits no line.
    if (it->glyphs.end() <= glyphRange.location) continue;
    if (it->glyphs.location >= glyphRange.end()) break;
    Line line = *it;  // the block may lay the text out anew
    block(line.rect, line.used, *containers_[line.container], line.glyphs, stop);
  }
}

NSRange NSLayoutManager::truncatedGlyphRangeInLineFragmentForGlyphAtIndex(unsigned long glyphIndex) {
  const Line* line = lineOfGlyph(glyphIndex);
  // {NSNotFound, 0} when the glyph lies in no line.
  return line ? line->truncated : NSRange{NSNotFound, 0};
}

unsigned long NSLayoutManager::glyphIndexForPoint(NSPoint point, const NSTextContainer& container) {
  ensureLayout();
  const Line* best = nullptr;
  for (const Line& line : lines_) {
    if (containers_[line.container].get() != &container) continue;
    // Keeps the last line whose top is at or above the point, or the first line when the point is
    // above them all; a point below every line falls on the last.
    if (!best || point.y >= line.rect.minY()) best = &line;
    if (point.y < line.rect.maxY()) break;
  }
  if (!best || best->glyphs.length == 0) return NSNotFound;
  // Truncated glyphs can't be hit.
  unsigned long end = best->truncated.location != NSNotFound ? best->truncated.location : best->glyphs.end();
  double x = 0;
  unsigned long g = best->glyphs.location;
  for (; g < end; ++g) {
    if (point.x < x + advances_[g]) return g;
    x += advances_[g];
  }
  // A point past the end returns the last glyph before the end or the cut.
  return g > best->glyphs.location ? g - 1 : g;
}

NSRect NSLayoutManager::usedRectForTextContainer(const NSTextContainer& container) {
  ensureLayout();
  double width = 0, bottom = 0;
  for (const Line& line : lines_) {
    if (containers_[line.container].get() != &container) continue;
    width = std::max(width, line.used.width());
    // Lines come in order, so the last one's bottom is the height; a container with no lines gets
    // a zero rect.
    bottom = line.used.maxY();
  }
  return NSRect::make(0, 0, width, bottom);
}

}  // namespace appkit
