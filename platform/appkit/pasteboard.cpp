// The pasteboards; the general one stands on the desktop clipboard (platform/display).
#include "platform/appkit/pasteboard.h"

#include <map>

#include "platform/display/clipboard.h"
#include "platform/display/display.h"
#include "platform/foundation/dispatch.h"

namespace appkit {

using runtime::Class;
using runtime::Object;

namespace {

constexpr const char* kGeneralName = "Apple CFPasteboard general";

std::mutex gBoardsLock;
std::map<std::string, std::shared_ptr<NSPasteboard>>& boards() {
  static auto* map = new std::map<std::string, std::shared_ptr<NSPasteboard>>();
  return *map;
}

// The clipboard's MIME type of a pasteboard type, and back. Both kinds of URL travel as a URI
// list; a "file:" one reads back as a file URL.
std::string mimeOf(const std::string& type) {
  if (type == NSPasteboardTypeString) return display::kTextMimeType;
  if (type == NSPasteboardTypeHTML) return "text/html";
  if (type == NSPasteboardTypePNG) return "image/png";
  if (type == NSPasteboardTypeURL || type == NSPasteboardTypeFileURL) return "text/uri-list";
  return type;
}

std::string typeOf(const std::string& mime) {
  if (mime == display::kTextMimeType) return NSPasteboardTypeString;
  if (mime == "text/html") return NSPasteboardTypeHTML;
  if (mime == "image/png") return NSPasteboardTypePNG;
  if (mime == "text/uri-list") return NSPasteboardTypeURL;
  return mime;
}

// The first URI of a URI list (lines end in CR LF; "#" lines are comments).
std::string firstURI(const std::string& list) {
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\n', at);
    std::string line = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

bool isFileURL(const std::string& url) { return url.rfind("file:", 0) == 0; }

}  // namespace

Class& NSPasteboard::runtimeClass() {
  static Class& cls = Class::named("NSPasteboard", &Object::rootClass());
  return cls;
}

NSPasteboard::NSPasteboard(std::string name) : Object(runtimeClass()), name_(std::move(name)) {}

std::shared_ptr<NSPasteboard> NSPasteboard::withNameRef(const std::string& name) {
  withName(name);
  std::lock_guard<std::mutex> guard(gBoardsLock);
  return boards()[name];
}

NSPasteboard& NSPasteboard::generalPasteboard() { return withName(kGeneralName); }

NSPasteboard& NSPasteboard::withName(const std::string& name) {
  std::lock_guard<std::mutex> guard(gBoardsLock);
  auto& slot = boards()[name];
  if (!slot) slot = std::make_shared<NSPasteboard>(name);
  return *slot;
}

// Whether this is the general pasteboard on the desktop clipboard. The display is opened (or found
// missing, said once) on the main thread; another thread uses the clipboard only once it is open.
bool NSPasteboard::onDesktop() const {
  if (name_ != kGeneralName) return false;
  if (!dispatch::isMainThread()) return display::isOpen();
  static bool looked = false;
  if (!looked) {
    looked = true;
    if (auto refused = display::open()) {
      display::sayOnce(*refused + "; copies stay inside the program and reach no other application");
      return false;
    }
    // Another application's copy makes it the new owner.
    display::Clipboard::onTakenByOther([] {
      auto& general = generalPasteboard();
      std::lock_guard<std::mutex> guard(general.lock_);
      general.contents_.clear();
      ++general.changeCount_;
    });
  }
  return display::isOpen();
}

// Offers the contents on the clipboard (on the main thread, where GTK lives).
void NSPasteboard::offer() {
  if (!dispatch::isMainThread()) {
    dispatch::Queue::main().async([] { generalPasteboard().offer(); });
    return;
  }
  display::Clipboard::Contents offered;
  {
    std::lock_guard<std::mutex> guard(lock_);
    bool fileURL = false;
    for (const auto& [type, bytes] : contents_) fileURL = fileURL || type == NSPasteboardTypeFileURL;
    for (const auto& [type, bytes] : contents_) {
      // One URI list: a file URL wins over a plain one.
      if (type == NSPasteboardTypeURL && fileURL) continue;
      bool list = mimeOf(type) == "text/uri-list";
      offered.emplace_back(mimeOf(type), list ? bytes + "\r\n" : bytes);
    }
  }
  display::Clipboard::own(std::move(offered));
}

long NSPasteboard::clearContents() {
  long count;
  {
    std::lock_guard<std::mutex> guard(lock_);
    contents_.clear();
    count = ++changeCount_;
  }
  if (onDesktop()) offer();
  return count;
}

long NSPasteboard::changeCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return changeCount_;
}

bool NSPasteboard::setString(const std::string& text, const std::string& type) { return setData(text, type); }

bool NSPasteboard::setData(const std::string& bytes, const std::string& type) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    bool replaced = false;
    for (auto& [t, value] : contents_) {
      if (t == type) {
        value = bytes;
        replaced = true;
      }
    }
    if (!replaced) contents_.emplace_back(type, bytes);
  }
  if (onDesktop()) offer();
  return true;
}

std::optional<std::string> NSPasteboard::stringForType(const std::string& type) const { return dataForType(type); }

std::optional<std::string> NSPasteboard::dataForType(const std::string& type) const {
  // Another application's copy is read from it (main thread only).
  if (onDesktop() && dispatch::isMainThread() && !display::Clipboard::owned()) {
    auto bytes = display::Clipboard::read(mimeOf(type));
    if (!bytes || mimeOf(type) != "text/uri-list") return bytes;
    std::string url = firstURI(*bytes);
    if (url.empty() || isFileURL(url) != (type == NSPasteboardTypeFileURL)) return std::nullopt;
    return url;
  }
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [t, value] : contents_) {
    if (t == type) return value;
  }
  return std::nullopt;
}

std::vector<std::string> NSPasteboard::types() const {
  std::vector<std::string> list;
  if (onDesktop() && dispatch::isMainThread() && !display::Clipboard::owned()) {
    for (const auto& mime : display::Clipboard::types()) {
      std::string type = typeOf(mime);
      if (type == NSPasteboardTypeURL) {
        auto uri = display::Clipboard::read(mime);
        if (uri && isFileURL(firstURI(*uri))) type = NSPasteboardTypeFileURL;
      }
      list.push_back(type);
    }
    return list;
  }
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [t, value] : contents_) list.push_back(t);
  return list;
}

void resetPasteboards() {
  std::vector<std::shared_ptr<NSPasteboard>> all;
  {
    // Boards stay (callers hold references); their contents go.
    std::lock_guard<std::mutex> guard(gBoardsLock);
    for (auto& [name, board] : boards()) all.push_back(board);
  }
  for (auto& board : all) board->clearContents();
}

}  // namespace appkit
