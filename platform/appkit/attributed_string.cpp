/*
 * Keeps a UTF-16 text beside a list of runs, each a length and one set of attributes, laid end to
 * end so that a run covers the units after the lengths of all runs before it. Lookups walk the
 * runs and sum their lengths; each edit builds a new run list and then calls normalise, which
 * drops empty runs and merges equal neighbours. NSTextStorage adds edit reporting on top. Each of
 * its mutators first makes the edit through NSAttributedString and then calls edited, which
 * gathers the changed range and the change in length. The observers are told once the outermost
 * beginEditing/endEditing pair closes.
 */
#include "platform/appkit/attributed_string.h"

#include <cassert>

#include "base/utf8.h"

namespace appkit {

NSAttributedString::NSAttributedString(std::u16string_view text, const NSTextAttributes& attributes) : text_(text) {
  // An empty text gets no run at all, so the rule that no run is empty holds from the start;
  // otherwise one run spans every unit.
  if (!text_.empty()) runs_.push_back(Run{text_.size(), attributes});
}

NSAttributedString NSAttributedString::fromUTF8(std::string_view text, const NSTextAttributes& attributes) {
  return NSAttributedString(velto::utf8::toUTF16(text), attributes);
}

std::string NSAttributedString::string() const { return velto::utf8::fromUTF16(text_); }

// A linear walk that sums run lengths. For example, with runs of 2, 3 and 6 units, index 3 fails 3
// < 2, then passes 3 < 5 at start 2, giving {2, 3}. An index at or past the end gets the shared
// empty attributes and a zero-length range at that index.
const NSTextAttributes& NSAttributedString::attributesAt(unsigned long index, NSRange* effectiveRange) const {
  static const NSTextAttributes kNone;
  unsigned long start = 0;
  for (const Run& run : runs_) {
    if (index < start + run.length) {
      if (effectiveRange) *effectiveRange = NSRange{start, run.length};
      return run.attributes;
    }
    start += run.length;
  }
  if (effectiveRange) *effectiveRange = NSRange{index, 0};
  return kNone;
}

void NSAttributedString::enumerateRuns(NSRange range,
                                       const std::function<void(const NSTextAttributes&, NSRange)>& body) const {
  unsigned long start = 0;
  for (const Run& run : runs_) {
    // Runs wholly before the range intersect it with zero length and are skipped by the test
    // below.
    NSRange clipped = NSIntersectionRange(NSRange{start, run.length}, range);
    if (clipped.length > 0) body(run.attributes, clipped);
    start += run.length;
    // Stops at the first run that reaches the range's end, so runs after the range are never
    // visited.
    if (start >= range.end()) break;
  }
}

NSAttributedString NSAttributedString::attributedSubstring(NSRange range) const {
  NSAttributedString out;
  // Clipping first means a request that runs past the end yields a shorter string rather than
  // reading outside the text.
  range = NSIntersectionRange(range, NSRange{0, length()});
  out.text_ = text_.substr(range.location, range.length);
  // The pushed runs are consecutive runs of this string, clipped, so neighbours still differ and
  // no normalise is needed.
  enumerateRuns(range, [&out](const NSTextAttributes& a, NSRange r) { out.runs_.push_back(Run{r.length, a}); });
  return out;
}

void NSAttributedString::setAttributes(const NSTextAttributes& attributes, NSRange range) {
  range = NSIntersectionRange(range, NSRange{0, length()});
  if (range.length == 0) return;
  std::vector<Run> out;
  unsigned long start = 0;
  for (const Run& run : runs_) {
    unsigned long end = start + run.length;
    // A run that does not touch the range is kept whole.
    if (end <= range.location || start >= range.end()) {
      out.push_back(run);
    } else {
      // The part of an overlapping run before the range keeps its old attributes. For "Hello
      // world" (one run of 11) with range {2, 3}, this pushes {2, old}, the next line pushes {3,
      // new}, and the tail line pushes {6, old}.
      if (start < range.location) out.push_back(Run{range.location - start, run.attributes});
      // The run that holds the range's start stands for the whole range.
      if (start <= range.location) out.push_back(Run{range.length, attributes});
      // Only the run that crosses the range's end leaves a tail. Runs that start inside the range
      // and end within it add nothing.
      if (end > range.end()) out.push_back(Run{end - range.end(), run.attributes});
    }
    start = end;
  }
  runs_ = std::move(out);
  // Merges the new run with equal neighbours, which is how giving a split run its neighbours'
  // attributes back joins the three runs into one.
  normalise();
}

void NSAttributedString::replaceCharacters(NSRange range, const NSAttributedString& with) {
  // The location is clamped to the length before clipping, so a location past the end becomes an
  // append and an overlong length stops at the end.
  range = NSIntersectionRange(NSRange{std::min(range.location, length()), range.length}, NSRange{0, length()});
  NSAttributedString before = attributedSubstring(NSRange{0, range.location});
  NSAttributedString after = attributedSubstring(NSRange{range.end(), length() - range.end()});
  // The text and the runs are rebuilt from the same three pieces in the same order, so the run
  // lengths still add up to the text's length.
  text_ = before.text_ + with.text_ + after.text_;
  runs_ = before.runs_;
  runs_.insert(runs_.end(), with.runs_.begin(), with.runs_.end());
  runs_.insert(runs_.end(), after.runs_.begin(), after.runs_.end());
  normalise();
}

void NSAttributedString::replaceCharacters(NSRange range, std::u16string_view with) {
  NSTextAttributes attributes;
  // Takes the attributes of the unit just before the location, or of the first unit when inserting
  // at 0; an empty string gives default attributes. Replacing {5, 100} in an 11-unit text reads
  // unit 4.
  if (length() > 0) attributes = attributesAt(range.location > 0 ? std::min(range.location, length()) - 1 : 0);
  replaceCharacters(range, NSAttributedString(with, attributes));
}

// Appending is a zero-length replacement at the end, so the appended runs are merged with the last
// run when their attributes are equal.
void NSAttributedString::append(const NSAttributedString& other) { replaceCharacters(NSRange{length(), 0}, other); }

bool NSAttributedString::operator==(const NSAttributedString& other) const {
  // Comparing run by run only means "same text and attributes" because normalise leaves each
  // string with a single canonical run list.
  if (text_ != other.text_ || runs_.size() != other.runs_.size()) return false;
  for (size_t i = 0; i < runs_.size(); ++i)
    if (runs_[i].length != other.runs_[i].length || !(runs_[i].attributes == other.runs_[i].attributes)) return false;
  return true;
}

void NSAttributedString::normalise() {
  std::vector<Run> out;
  for (Run& run : runs_) {
    if (run.length == 0) continue;
    // Only adjacent equal runs merge; zero-length runs are dropped first, so runs on either side
    // of an empty one can still join.
    if (!out.empty() && out.back().attributes == run.attributes)
      out.back().length += run.length;
    else
      out.push_back(std::move(run));
  }
  runs_ = std::move(out);
}

// ---- NSTextStorage

runtime::Class& NSTextStorage::runtimeClass() {
  static runtime::Class& cls = runtime::Class::define("NSTextStorage", &runtime::Object::rootClass());
  return cls;
}

std::shared_ptr<NSTextStorage> NSTextStorage::make(const NSAttributedString& text) {
  auto storage = std::make_shared<NSTextStorage>();
  // Assigns only the NSAttributedString part of the new storage. No observer can be registered
  // yet, so nothing is told.
  static_cast<NSAttributedString&>(*storage) = text;
  return storage;
}

NSTextStorage::NSTextStorage() : runtime::Object(runtimeClass()) {}

void NSTextStorage::beginEditing() { ++editingDepth_; }

void NSTextStorage::endEditing() {
  // An endEditing without a matching beginEditing is ignored, so the depth never goes below zero.
  if (editingDepth_ == 0) return;
  // Only the outermost endEditing with something gathered goes on to tell the observers.
  if (--editingDepth_ > 0 || !pendingRange_) return;
  NSRange range = *pendingRange_;
  long delta = pendingDelta_;
  // The pending edit is cleared before the observers run, so an edit an observer makes starts a
  // fresh gather.
  pendingRange_.reset();
  pendingDelta_ = 0;
  for (const auto& observer : observers_) observer(range, delta);
}

void NSTextStorage::edited(NSRange range, long delta) {
  if (pendingRange_) {
    // The union of the gathered range and the new one. In the editing test, {0, 1} (delta 0) and
    // then {0, 2} (delta -3) give start 0 and end min(2, length 2), so the observers hear {0, 2}
    // and -3.
    unsigned long start = std::min(pendingRange_->location, range.location);
    // Gathered edits may overlap and move each other: their union, within the text as it is now.
    unsigned long end = std::min(std::max(pendingRange_->end(), range.end()), length());
    pendingRange_ = NSRange{start, end > start ? end - start : 0};
  } else {
    pendingRange_ = range;
  }
  pendingDelta_ += delta;
  // Outside any editing pair, the edit opens and closes a one-level pair itself, so it is told at
  // once.
  if (editingDepth_ == 0) {
    ++editingDepth_;
    endEditing();
  }
}

void NSTextStorage::setAttributedString(const NSAttributedString& text) {
  unsigned long old = length();
  NSAttributedString::replaceCharacters(NSRange{0, old}, text);
  // The whole new text is reported as edited, together with the signed change from the old length.
  edited(NSRange{0, length()}, static_cast<long>(length()) - static_cast<long>(old));
}

void NSTextStorage::setAttributes(const NSTextAttributes& attributes, NSRange range) {
  NSAttributedString::setAttributes(attributes, range);
  // Reports the same clipped range that the base setAttributes changed; the length does not
  // change.
  edited(NSIntersectionRange(range, NSRange{0, length()}), 0);
}

void NSTextStorage::replaceCharacters(NSRange range, const NSAttributedString& with) {
  unsigned long old = length();
  NSAttributedString::replaceCharacters(range, with);
  // The range is where the new text now lies. Inserting "de" at 3 into "abc" reports {3, 2} with a
  // delta of 2.
  edited(NSRange{std::min(range.location, old), with.length()}, static_cast<long>(length()) - static_cast<long>(old));
}

}  // namespace appkit
