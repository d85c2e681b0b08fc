/*
 * Shared helpers for the page view: readers of page dictionaries that tolerate wrong kinds, UTF-16
 * length and cutting that never splits a composed sequence, URL and origin checks, conversions
 * into the window content view's top-left coordinates, a recursive drop switch that stores each
 * view's own types on the view itself, and a file exchange for test context menus.
 */
#include "host/page_view/web_view_helpers.h"

#include <any>
#include <cmath>
#include <vector>

#include <unistd.h>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/utf8.h"
#include "platform/appkit/window.h"

namespace velto_web_view {

namespace {

// Characters that belong to the sequence before them.
bool extends(uint32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xE0020 && c <= 0xE007F);
}

// Only the address matters: it is the association key under which AcceptDrops keeps a view's own
// drag types while drops are refused.
const int kSavedDropTypes = 0;  // its address keys the saved types

}  // namespace

std::vector<std::string> ExchangeMenuCapture(const std::string& dataDirectory, const velto::Value& capture) {
  std::string path = velto::files::joinPath(dataDirectory, "context-menu.json");
  (void)velto::files::atomicReplace(path, velto::JSONText(capture), 0600);
  std::string pickPath = path + ".pick";
  auto pick = velto::files::readBounded(pickPath, 64 * 1024, false);
  ::unlink(pickPath.c_str());
  if (pick.status != velto::files::ReadStatus::ok) return {};
  std::string text = velto::strings::trim(pick.contents, velto::strings::kWhitespace);
  if (text.empty()) return {};
  std::vector<std::string> fields;
  // Splits on every tab and keeps empty fields: "a\t\tb" gives "a", "", "b"; the last field runs
  // to the end because substr takes all that is left when tab is npos.
  for (size_t start = 0;;) {
    size_t tab = text.find('\t', start);
    fields.push_back(text.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

bool Flag(const velto::Value& dictionary, std::string_view key) {
  const velto::Value& v = dictionary[key];
  if (v.isBool()) return v.asBool();
  return v.isNumber() && v.asDouble() != 0;
}

std::optional<double> Finite(const velto::Value& dictionary, std::string_view key) {
  const velto::Value& v = dictionary[key];
  if (!v.isNumber() || !std::isfinite(v.asDouble())) return std::nullopt;
  return v.asDouble();
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    velto::utf8::CodePoint d = velto::utf8::codePointAt(text, i);
    // Code points above 0xFFFF take a surrogate pair in UTF-16, so they count as two units.
    units += d.value > 0xFFFF ? 2 : 1;
    i += d.length;
  }
  return units;
}

std::string CutText(const std::string& text, size_t limit) {
  // Start of each sequence, with the UTF-16 unit it begins at.
  size_t units = 0;
  size_t sequenceStart = 0;
  for (size_t i = 0; i < text.size();) {
    velto::utf8::CodePoint d = velto::utf8::codePointAt(text, i);
    // A code point that extends the one before leaves sequenceStart where it was, so a cut drops
    // the whole sequence; the first code point always starts one. With limit 2 and "a", "e",
    // U+0301: a and e fill the two units, the mark would make three, so the cut falls at e's start
    // and gives "a".
    if (!extends(d.value) || i == 0) sequenceStart = i;
    size_t width = d.value > 0xFFFF ? 2 : 1;
    if (units + width > limit) return text.substr(0, sequenceStart);
    units += width;
    i += d.length;
  }
  return text;
}

std::optional<std::string> Text(const velto::Value& dictionary, std::string_view key, size_t limit) {
  const velto::Value& member = dictionary[key];
  if (!member.isString()) return std::nullopt;
  return CutText(member.asString(), limit);
}

bool SamePage(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return false;
  return velto::url::equalIgnoringFragment(*a, *b);
}

std::optional<std::string> OriginOf(const std::string& url) {
  std::string origin = engine::ZozuvIzirTab::originForURL(url);
  if (origin.empty()) return std::nullopt;
  return origin;
}

std::optional<std::string> VerifiedOrigin(const std::string& origin) {
  if (origin.empty() || origin == "null") return std::nullopt;
  return origin;
}

appkit::NSPoint RootPointFromWindow(const appkit::WindowRef& window, appkit::NSPoint point) {
  if (!window) return point;
  appkit::ViewRef root = window->contentView();
  if (!root) return point;
  appkit::NSPoint local = root->convertPointFromView(point, nullptr);
  appkit::NSRect b = root->bounds();
  double x = local.x - b.minX();
  // An unflipped root counts y upward, so y is turned over: with root bounds 0 to 600 high, window
  // y 100 becomes 500 from the top.
  double y = root->isFlipped() ? local.y - b.minY() : b.maxY() - local.y;
  return {x, y};
}

double RootPointsPerLocalPoint(const appkit::NSView& view) {
  auto window = view.window();
  appkit::ViewRef root = window ? window->contentView() : nullptr;
  if (!root) return 1;
  // A 100-point square is mapped into the root, so any scaling between the view and the root shows
  // as the width ratio: a 200-point result gives 2.
  appkit::NSRect r = view.convertRectToView(appkit::NSRect::make(0, 0, 100, 100), root.get());
  return r.width() > 0 ? r.width() / 100 : 1;
}

void AcceptDrops(const appkit::ViewRef& view, bool accept) {
  if (!view) return;
  using Types = std::vector<std::string>;
  std::any saved = view->associated(&kSavedDropTypes);
  const Types* kept = std::any_cast<Types>(&saved);
  // Types are saved only when none are kept yet, so a second refusal can't overwrite the saved
  // list with the empty one left after unregistering; restoring clears the key so the next refusal
  // saves afresh.
  if (!accept && !kept && !view->registeredDraggedTypes().empty()) {
    view->setAssociated(&kSavedDropTypes, Types(view->registeredDraggedTypes()));
    view->unregisterDraggedTypes();
  } else if (accept && kept) {
    view->registerForDraggedTypes(*kept);
    view->setAssociated(&kSavedDropTypes, std::any());
  }
  // Each descendant is handled on its own and keeps its own types.
  for (const auto& sub : view->subviews()) AcceptDrops(sub, accept);
}

}  // namespace velto_web_view
