// The text system's layout of a text storage into text containers: one glyph per code point of
// the text (a surrogate pair is one glyph of two UTF-16 units), glyph and character ranges both
// ways, and line fragments broken greedily at spaces (or inside a word too long for a line)
// within the container's width, each glyph advancing by 0.6 of its font's size. A container with
// a maximum number of lines that the text overflows ends in a tail-truncated line: that line runs
// to the end of the text and an ellipsis stands for the glyphs of its truncated range. Control
// and format characters (line breaks among them) and truncated glyphs are marked not shown.
// The container's height is no limit here. Layout is worked out on first need after each edit of
// the storage or change of a container.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/text_range.h"
#include "platform/runtime/object.h"

namespace appkit {

class NSLayoutManager;

enum class NSLineBreakMode { byWordWrapping, byTruncatingTail };

// The region text is laid into: a size (a width of 0 or less lays every line out whole), a
// maximum number of lines (0: any number) and how the last line breaks when it is reached.
class NSTextContainer : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSTextContainer> make(NSSize size = {});
  NSTextContainer();

  NSSize size() const { return size_; }
  void setSize(NSSize size);
  unsigned long maximumNumberOfLines() const { return maximumNumberOfLines_; }
  void setMaximumNumberOfLines(unsigned long lines);
  NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
  void setLineBreakMode(NSLineBreakMode mode);
  std::shared_ptr<NSLayoutManager> layoutManager() const { return layoutManager_.lock(); }

 private:
  friend class NSLayoutManager;
  void changed();
  NSSize size_;
  unsigned long maximumNumberOfLines_ = 0;
  NSLineBreakMode lineBreakMode_ = NSLineBreakMode::byWordWrapping;
  std::weak_ptr<NSLayoutManager> layoutManager_;
};
using TextContainerRef = std::shared_ptr<NSTextContainer>;

class NSLayoutManager : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSLayoutManager> make();
  NSLayoutManager();

  // The storage's layout managers, in the order they were added (the storage keeps them).
  static void addLayoutManager(NSTextStorage& storage, const std::shared_ptr<NSLayoutManager>& manager);
  static std::vector<std::shared_ptr<NSLayoutManager>> layoutManagersOf(const NSTextStorage& storage);

  std::shared_ptr<NSTextStorage> textStorage() const { return storage_.lock(); }
  void addTextContainer(const TextContainerRef& container);
  const std::vector<TextContainerRef>& textContainers() const { return containers_; }

  unsigned long numberOfGlyphs();
  unsigned long characterIndexForGlyphAtIndex(unsigned long glyphIndex);
  // The characters of the glyphs (all of a glyph's units), and the glyphs of the characters (every
  // glyph that touches one of them); each may give the whole range it covers.
  NSRange characterRangeForGlyphRange(NSRange glyphRange, NSRange* actualGlyphRange = nullptr);
  NSRange glyphRangeForCharacterRange(NSRange characterRange, NSRange* actualCharacterRange = nullptr);
  bool notShownAttributeForGlyphAtIndex(unsigned long glyphIndex);

  // The glyphs laid into the container (empty for one the text never reaches).
  NSRange glyphRangeForTextContainer(const NSTextContainer& container);
  // Each line fragment with glyphs in the range, in order: its rectangle (the container's width),
  // the part its glyphs use, its container and its whole glyph range; `stop` ends the walk.
  using LineFragmentBlock =
      std::function<void(NSRect rect, NSRect usedRect, NSTextContainer& container, NSRange glyphRange, bool& stop)>;
  void enumerateLineFragmentsForGlyphRange(NSRange glyphRange, const LineFragmentBlock& block);
  // The glyphs the ellipsis stands for in the line of the glyph; {NSNotFound, 0} when that line is
  // not truncated.
  NSRange truncatedGlyphRangeInLineFragmentForGlyphAtIndex(unsigned long glyphIndex);
  // The nearest glyph to a point of the container (none: NSNotFound for an empty layout).
  unsigned long glyphIndexForPoint(NSPoint point, const NSTextContainer& container);
  NSRect usedRectForTextContainer(const NSTextContainer& container);

  // Lays out now what is not laid out yet.
  void ensureLayout();
  void invalidateLayout() { valid_ = false; }

 private:
  struct Line {
    NSRect rect, used;
    size_t container;
    NSRange glyphs;
    NSRange truncated{NSNotFound, 0};
  };
  void layOut();
  const Line* lineOfGlyph(unsigned long glyphIndex);

  std::weak_ptr<NSTextStorage> storage_;
  std::vector<TextContainerRef> containers_;
  bool valid_ = false;
  std::vector<unsigned long> glyphToCharacter_;  // each glyph's first unit
  std::vector<unsigned long> characterToGlyph_;  // each unit's glyph
  std::vector<bool> notShown_;
  std::vector<double> advances_;
  std::vector<Line> lines_;
  std::vector<NSRange> containerGlyphs_;
};
using LayoutManagerRef = std::shared_ptr<NSLayoutManager>;

}  // namespace appkit
