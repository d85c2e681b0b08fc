// Text with attributes over ranges of it, as the text system keeps it: the characters as UTF-16
// units (ranges and lengths count them) and, for every unit, the attributes it carries (font,
// text and background colour, an attachment standing in the text for an image). A text storage
// is the mutable text that layout managers lay out; edits between beginEditing and endEditing
// reach them once, at the end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/color.h"
#include "platform/appkit/font.h"
#include "platform/appkit/text_range.h"
#include "platform/runtime/object.h"

namespace appkit {

// What stands in the text for an inline image (U+FFFC carries it).
struct NSTextAttachment {
  double width = 0;
  double height = 0;
};

struct NSTextAttributes {
  FontRef font;
  std::optional<NSColor> foregroundColor;
  std::optional<NSColor> backgroundColor;
  std::shared_ptr<const NSTextAttachment> attachment;
  bool operator==(const NSTextAttributes& other) const {
    return sameFont(font, other.font) && foregroundColor == other.foregroundColor &&
           backgroundColor == other.backgroundColor && attachment == other.attachment;
  }
};

class NSAttributedString {
 public:
  NSAttributedString() = default;
  NSAttributedString(std::u16string_view text, const NSTextAttributes& attributes = {});
  // From UTF-8; broken sequences become U+FFFD.
  static NSAttributedString fromUTF8(std::string_view text, const NSTextAttributes& attributes = {});

  unsigned long length() const { return text_.size(); }
  const std::u16string& utf16() const { return text_; }
  std::string string() const;  // UTF-8

  // The attributes of the unit at index (which must be below the length) and, when asked, the
  // longest range around it with the same attributes.
  const NSTextAttributes& attributesAt(unsigned long index, NSRange* effectiveRange = nullptr) const;
  // Each run of equal attributes within the range, in order, clipped to it.
  void enumerateRuns(NSRange range, const std::function<void(const NSTextAttributes&, NSRange)>& body) const;
  NSAttributedString attributedSubstring(NSRange range) const;

  void setAttributes(const NSTextAttributes& attributes, NSRange range);
  void replaceCharacters(NSRange range, const NSAttributedString& with);
  void replaceCharacters(NSRange range, std::u16string_view with);  // takes the attributes before
  void append(const NSAttributedString& other);

  bool operator==(const NSAttributedString& other) const;

 private:
  struct Run {
    unsigned long length;
    NSTextAttributes attributes;
  };
  void normalise();

  std::u16string text_;
  std::vector<Run> runs_;  // their lengths add up to the text's; none empty, neighbours differ
};

// The mutable text a text view shows. Each edit is told to the observers with the range it
// changed (in the text after it) and the change in length; within a beginEditing/endEditing
// pair the edits are gathered and told once at the end.
class NSTextStorage : public runtime::Object, public NSAttributedString {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSTextStorage> make(const NSAttributedString& text = {});
  NSTextStorage();

  void beginEditing();
  void endEditing();

  void setAttributedString(const NSAttributedString& text);
  void setAttributes(const NSTextAttributes& attributes, NSRange range);
  void replaceCharacters(NSRange range, const NSAttributedString& with);

  using EditObserver = std::function<void(NSRange edited, long changeInLength)>;
  // Observers live as long as the storage; layout managers register here.
  void addEditObserver(EditObserver observer) { observers_.push_back(std::move(observer)); }

 private:
  void edited(NSRange range, long delta);

  int editingDepth_ = 0;
  std::optional<NSRange> pendingRange_;
  long pendingDelta_ = 0;
  std::vector<EditObserver> observers_;
};
using TextStorageRef = std::shared_ptr<NSTextStorage>;

}  // namespace appkit
