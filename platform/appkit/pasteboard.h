// The pasteboard: a run-time object with typed contents and a change count that grows with every
// new owner. The general pasteboard is the desktop clipboard when there is a display (what is put
// on it is offered to other applications, what they copy is read from them, and each copy of
// theirs counts as a new owner); without one, and for the named pasteboards (drags), the contents
// stay inside the program, where tests play the other applications by writing to them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/object.h"

namespace appkit {

inline constexpr const char* NSPasteboardTypeString = "public.utf8-plain-text";
inline constexpr const char* NSPasteboardTypeURL = "public.url";
inline constexpr const char* NSPasteboardTypeFileURL = "public.file-url";
inline constexpr const char* NSPasteboardTypeHTML = "public.html";
inline constexpr const char* NSPasteboardTypePNG = "public.png";
inline constexpr const char* NSPasteboardTypeTIFF = "public.tiff";
// The older list-of-paths type a file drag or copy also offers.
inline constexpr const char* NSFilenamesPboardType = "NSFilenamesPboardType";

inline constexpr const char* NSPasteboardNameDrag = "Apple CFPasteboard drag";

class NSPasteboard : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  static NSPasteboard& generalPasteboard();
  // A named pasteboard (made on first use; "Apple CFPasteboard drag" and the like).
  static NSPasteboard& withName(const std::string& name);
  static std::shared_ptr<NSPasteboard> withNameRef(const std::string& name);
  explicit NSPasteboard(std::string name = {});
  const std::string& name() const { return name_; }

  // Drops the contents and takes ownership; answers the new change count.
  long clearContents();
  long changeCount() const;
  bool setString(const std::string& text, const std::string& type);
  bool setData(const std::string& bytes, const std::string& type);
  std::optional<std::string> stringForType(const std::string& type) const;
  std::optional<std::string> dataForType(const std::string& type) const;
  std::vector<std::string> types() const;

 private:
  bool onDesktop() const;
  void offer();
  const std::string name_;
  mutable std::mutex lock_;
  long changeCount_ = 0;
  std::vector<std::pair<std::string, std::string>> contents_;
};

}  // namespace appkit
