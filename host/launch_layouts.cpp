/*
 * Records, per app window, the geometry of its single visible page view and of the rounded card
 * that clips it, together with a state text and a content digest taken from the saved session, and
 * keeps these in gLayouts as the table written to the layout file. Record reads the session from
 * gDirectory and then either forgets the launch pictures or calls recordLayouts. recordLayouts
 * loads the old table once through LoadLayouts, rebuilds an entry for each eligible live window,
 * prunes ids that are neither saved nor live, caps the table, and hands changed bytes to the
 * writer queue. gScheduled holds the bytes last read or scheduled, so an identical record writes
 * nothing.
 */
#include "host/launch_layouts.h"

#include <cmath>
#include <deque>
#include <set>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "host/early_window.h"
#include "host/launch_pictures.h"
#include "host/windows/interface_scale.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"

using velto::Value;

namespace velto_early_window {

std::string gDirectory;
std::optional<std::string> gLayoutPath;
bool gLaunchFilesSettled = false;
// Once set, it stays set as an empty object after a failed or other-version load, so LoadLayouts
// does not read the file again.
std::optional<Value::Object> gLayouts;
std::shared_ptr<const std::string> gScheduled;
bool gRecordQueued = false;

namespace {

// The bound passed to readBounded; any status but ok leaves the table empty.
constexpr size_t kLayoutFileLimit = 8 * 1024 * 1024;
// Stops the breadth-first walk in onlyPageView after this many views, so page views beyond that
// point are not counted.
constexpr size_t kViewWalkLimit = 4000;
// The most entries kept after pruning; only ids without a live window are evicted to reach it.
constexpr size_t kLayoutCap = 16;
// Only its address matters: it is the association key under which a page view keeps its transfer
// key.
const char kTransferKey = 0;

// Doubling first makes halves of a half point round away from zero: 0.25 -> 0.5, 0.75 -> 1.
double halfPoint(double v) { return std::round(2 * v) / 2; }

// Sorted keys make the text, and so the state comparison and the content digest, independent of
// key order in the session file.
std::string compactSorted(const Value& value) { return velto::JSONText(value, {.sortedKeys = true}); }

// Absent keys read as null, so callers can compare a value without checking first whether it is
// present.
const Value& member(const Value::Object& object, const char* key) {
  const Value* v = object.find(key);
  return v ? *v : Value::null();
}

bool hasString(const Value::Object& object, const char* key) { return object.find(key) && member(object, key).isString(); }

// A flag as the UI stores it: a Boolean, or a number where anything but 0 is true.
bool isFlag(const Value& v) { return v.isBool() || v.isNumber(); }
// 0 and -0 are false; NaN compares unequal to 0 and so counts as true.
bool flagValue(const Value& v) { return v.isBool() ? v.asBool() : v.asDouble() != 0; }

}  // namespace

// Gives the distances from each edge of the bounds, in the order left, top, right, bottom. In an
// unflipped view y grows upward, so origin.y is the bottom gap. For example, with 200x100 bounds
// and a rect of (10.3,20.2,100,50): left 10.3 becomes 10.5, right 89.7 becomes 89.5, the gap above
// 29.8 becomes 30 and 20.2 becomes 20. That gives [10.5,30,89.5,20]; a flipped view swaps top and
// bottom.
Value Insets(appkit::NSRect r, const appkit::NSView& view) {
  auto b = view.bounds();
  double left = r.origin.x;
  double right = b.origin.x + b.size.width - (r.origin.x + r.size.width);
  double gap = b.origin.y + b.size.height - (r.origin.y + r.size.height);
  double top = view.isFlipped() ? r.origin.y : gap;
  double bottom = view.isFlipped() ? gap : r.origin.y;
  return Value::array({halfPoint(left), halfPoint(top), halfPoint(right), halfPoint(bottom)});
}

// Writes to out only when all four entries pass, so a rejected array leaves the caller's insets as
// they were.
bool ReadInsets(const Value& value, Insets4& out) {
  if (!value.isArray() || value.asArray().size() != 4) return false;
  Insets4 read{};
  for (size_t i = 0; i < 4; ++i) {
    const Value& v = value.asArray()[i];
    if (!v.isNumber() || !std::isfinite(v.asDouble()) || v.asDouble() < 0) return false;
    read[i] = v.asDouble();
  }
  out = read;
  return true;
}

// Uses only the bounds size. With 300x200 bounds, insets {100,50,100,50} leave exactly 100 by 100
// and pass, while 100.5 on the right leaves 99.5 and fails.
bool Fits(const Insets4& i, const appkit::NSView& view) {
  auto b = view.bounds();
  return b.size.width - i[0] - i[2] >= 100 && b.size.height - i[1] - i[3] >= 100;
}

// Inverse of Insets: origin y is the top inset in a flipped view and the bottom inset otherwise.
// Sizes clamp at zero when the insets overrun the bounds. For example, {10,20,30,40} in unflipped
// 300x200 gives origin (10,40) and size 260x140.
appkit::NSRect RectFromInsets(const Insets4& i, const appkit::NSView& view) {
  auto b = view.bounds();
  return {{i[0], view.isFlipped() ? i[1] : i[3]},
          {std::max(0.0, b.size.width - i[0] - i[2]), std::max(0.0, b.size.height - i[1] - i[3])}};
}

// The look settings are stored under "s.", the window keys under "w." and the interface scale
// under "i.". Present look settings are copied as stored, even null. The three mode switches count
// only when exactly true, so a default window gives "{}".
std::optional<std::string> StateOf(const VeltoSavedSession& session, const std::string& appWindowId) {
  const Value::Object* window = session.windowWithId(appWindowId);
  if (!window) return std::nullopt;
  const auto& settings = session.settings();
  Value::Object state;
  for (const char* key : {"tabLayout", "sidebarSide", "addressBar", "sidebarWidth", "bookmarksBar", "appearance",
                          "hideToolbarWhileScrolling", "showFullUrl"})
    if (const Value* v = settings.find(key)) state.set(std::string("s.") + key, *v);
  for (const char* key : {"compactToolbar", "borderlessMode", "minimalismMode"})
    if (member(settings, key) == Value(true)) state.set(std::string("s.") + key, true);
  // A pageFrame of 9, or a pageFrame that is not a number, is recorded like an absent one.
  if (const Value& frame = member(settings, "pageFrame"); frame.isNumber() && frame.asDouble() != 9)
    state.set("s.pageFrame", frame);
  for (const char* key : {"tabLayout", "profileId", "incognito"})
    if (const Value* v = window->find(key)) state.set(std::string("w.") + key, *v);
  // Sidebar openness comes from the first source that holds a flag: the window's own autoHideTabs,
  // then the settings' autoHideTabs, each inverted, and only then the stored sidebarOpen. For
  // example, settings autoHideTabs true with window sidebarOpen true gives w.sidebarOpen false.
  const Value& ownHide = member(*window, "autoHideTabs");
  const Value& settingsHide = member(settings, "autoHideTabs");
  if (isFlag(ownHide))
    state.set("w.sidebarOpen", !flagValue(ownHide));
  else if (isFlag(settingsHide))
    state.set("w.sidebarOpen", !flagValue(settingsHide));
  else if (const Value* open = window->find("sidebarOpen"))
    state.set("w.sidebarOpen", *open);
  // A scale of 1 is omitted, so the default scale leaves the state text unchanged.
  double scale = VeltoInterfaceScale::scale();
  if (scale != 1) state.set("i.interfaceScale", scale);
  return compactSorted(Value(std::move(state)));
}

// Digests the window object, its tabs keyed by id as fixed seven-field arrays, its groups, the
// profiles and all settings. Tabs of other windows and tabs without a string id are left out, so
// editing another window's tab leaves the digest unchanged. The result is the hex SHA-256 of the
// sorted compact text.
std::optional<std::string> ContentOf(const VeltoSavedSession& session, const std::string& appWindowId) {
  const Value::Object* window = session.windowWithId(appWindowId);
  if (!window) return std::nullopt;
  Value::Object tabs;
  for (const auto& tab : session.tabs()) {
    if (!(member(tab, "windowId") == Value(appWindowId)) || !hasString(tab, "id")) continue;
    tabs.set(member(tab, "id").asString(),
             Value::array({member(tab, "title"), member(tab, "customTitle"), member(tab, "url"), member(tab, "favicon"),
                           member(tab, "customIcon"), session.pinOfTab(tab), member(tab, "muted")}));
  }
  Value::Array groups;
  for (const auto& group : session.groups())
    if (member(group, "windowId") == Value(appWindowId)) groups.push_back(Value(group));
  Value document = Value::object({{"window", Value(*window)},
                                  {"tabs", Value(std::move(tabs))},
                                  {"groups", Value(std::move(groups))},
                                  {"profiles", session.profiles() ? *session.profiles() : Value()},
                                  {"settings", Value(session.settings())}});
  std::string text = compactSorted(document);
  if (text == "null") return std::nullopt;
  auto digest = velto::crypto::sha256(velto::crypto::view(text));
  return velto::encoding::hexEncode(digest);
}

// Does nothing once gLayouts is set or when there is no layout path. The table is set empty before
// reading, so a missing, unreadable or unparsable file still counts as loaded. Only object entries
// under "windows" are kept. The raw file text becomes gScheduled, so a record that would produce
// the same bytes writes nothing.
void LoadLayouts() {
  if (gLayouts || !gLayoutPath) return;
  gLayouts = Value::Object{};
  auto file = velto::files::readBounded(*gLayoutPath, kLayoutFileLimit);
  if (file.status != velto::files::ReadStatus::ok) return;
  auto document = VeltoSavedDocument::parse(file.contents, 5, 5);
  if (!document) return;
  if (const Value* windows = document->find("windows"); windows && windows->isObject())
    for (const auto& [id, layout] : windows->asObject())
      if (layout.isObject()) gLayouts->set(id, layout);
  gScheduled = std::make_shared<const std::string>(std::move(file.contents));
}

// A view that was never given a key yields an empty string.
std::string TransferKeyOf(const appkit::NSView& pageView) {
  return pageView.associatedOr<std::string>(&kTransferKey, {});
}

void SetTransferKey(appkit::NSView& pageView, const std::string& key) { pageView.setAssociated(&kTransferKey, key); }

namespace {

// A page view counts while its tab is open and nothing hides it.
bool countsAsPage(const appkit::ViewRef& view) {
  auto page = std::dynamic_pointer_cast<engine::ZozuvIzirPageView>(view);
  if (!page) return false;
  auto tab = page->tab();
  return tab && !tab->closed() && !page->isHiddenOrHasHiddenAncestor() && page->alphaValue() > 0;
}

// Breadth-first walk that does not descend into page views. It returns the page only when exactly
// one counting page is found and its bounds are at least 100 by 100, so split windows and tiny
// pages yield nothing. Hidden or closed page views still stop the descent below them.
appkit::ViewRef onlyPageView(const appkit::ViewRef& root) {
  std::deque<appkit::ViewRef> walk{root};
  std::vector<appkit::ViewRef> pages;
  for (size_t visited = 0; !walk.empty() && visited < kViewWalkLimit; ++visited) {
    auto view = walk.front();
    walk.pop_front();
    if (std::dynamic_pointer_cast<engine::ZozuvIzirPageView>(view)) {
      if (countsAsPage(view)) pages.push_back(view);
      continue;
    }
    for (const auto& sub : view->subviews()) walk.push_back(sub);
  }
  if (pages.size() != 1) return nullptr;
  auto b = pages[0]->bounds();
  return b.size.width >= 100 && b.size.height >= 100 ? pages[0] : nullptr;
}

// Yields no layout for a window that is not visible, is full screen, is the small window, or for
// which ShownForWindow holds. It also yields none for a window absent from the session, or one
// without exactly one page view.
std::optional<Value::Object> buildLayout(const VeltoWindowController& controller, const std::string& id,
                                         const VeltoSavedSession& session) {
  const auto& core = controller.coreWindow();
  auto window = core ? core->window() : nullptr;
  auto host = core ? core->hostView() : nullptr;
  if (!window || !host || !window->isVisible() || !controller.root()) return std::nullopt;
  if (window->styleMask() & appkit::NSWindowStyleMask::fullScreen) return std::nullopt;
  if (window->identifier == "velto.window.small" || ShownForWindow(window)) return std::nullopt;
  auto state = StateOf(session, id);
  if (!state) return std::nullopt;
  auto page = onlyPageView(controller.root());
  if (!page) return std::nullopt;

  // The card is the nearest view from the page up to, but not including, the host whose layer
  // clips with a rounded corner. Without one, the card is the page itself, the radius is 0 and the
  // curve is circular.
  appkit::ViewRef card = page;
  double radius = 0;
  std::string curve = "circular";
  for (auto v = page; v && v != host; v = v->superview()) {
    auto layer = v->layer();
    if (layer && layer->masksToBounds && layer->cornerRadius > 0) {
      card = v;
      // The converted width of a one-point rect is the horizontal scale from this view to the
      // host, so the radius is stored in host points.
      auto unit = v->convertRectToView({{0, 0}, {1, 0}}, host.get());
      radius = layer->cornerRadius * std::fabs(unit.size.width);
      curve = layer->cornerCurve.empty() ? "circular" : layer->cornerCurve;
      break;
    }
  }
  Value::Object layout;
  layout.set("page", Insets(page->convertRectToView(page->bounds(), host.get()), *host));
  layout.set("card", Insets(card->convertRectToView(card->bounds(), host.get()), *host));
  layout.set("radius", radius);
  layout.set("curve", curve);
  layout.set("size", Value::array({window->frame().size.width, window->frame().size.height}));
  layout.set("state", *state);
  layout.set("content", ContentOf(session, id).value_or(""));
  // Set only when the page view carries a transfer key; bindPicture compares it with the window's
  // active tab.
  if (auto key = TransferKeyOf(*page); !key.empty()) layout.set("tab", key);
  return layout;
}

// With pictures, a picture is taken only when the window's active tab for its profile is the tab
// shown by this layout's page. Success copies content into pictureContent, which binds the picture
// to that content; any other outcome deletes the picture file. Without pictures, the old
// pictureContent is carried over only when the old entry lacks "glass" and its state text equals
// the new one.
void bindPicture(Value::Object& layout, const VeltoWindowController& controller, const std::string& id,
                 const VeltoSavedSession& session, bool pictures) {
  if (pictures) {
    const Value::Object* saved = session.windowWithId(id);
    const Value& active = saved ? member(*saved, "activeTabIds") : Value::null();
    const Value& profile = saved ? member(*saved, "profileId") : Value::null();
    const Value& entry = active.isObject() && profile.isString() ? active[profile.asString()] : Value::null();
    if (entry.isString() && entry == member(layout, "tab")) {
      if (CapturePicture(controller, id, layout))
        layout.set("pictureContent", member(layout, "content"));
      else
        DropPictureFile(id);
    } else {
      DropPictureFile(id);
    }
    return;
  }
  const Value* old = gLayouts->find(id);
  if (old && old->isObject() && hasString(old->asObject(), "pictureContent") && !old->asObject().contains("glass") &&
      member(old->asObject(), "state") == member(layout, "state"))
    layout.set("pictureContent", member(old->asObject(), "pictureContent"));
}

void recordLayouts(const VeltoSavedSession& session, bool pictures) {
  LoadLayouts();
  std::set<std::string> saved, live;
  for (const auto& w : session.windows())
    if (hasString(w, "id")) saved.insert(member(w, "id").asString());
  for (const auto& controller : VeltoWindowController::all()) {
    std::string id = controller->appWindowId();
    // These controllers are neither recorded nor shielded from pruning by being live.
    if (id.empty() || controller->stray() || controller->standalone()) continue;
    live.insert(id);
    auto layout = buildLayout(*controller, id, session);
    // A live window that yields no layout keeps its previous entry, because its id is still live.
    if (!layout) continue;
    bindPicture(*layout, *controller, id, session, pictures);
    gLayouts->set(id, Value(std::move(*layout)));
  }
  // Ids are collected first so that the table is not erased from while it is being iterated.
  std::vector<std::string> gone;
  for (const auto& [id, layout] : *gLayouts)
    if (!saved.count(id) && !live.count(id)) gone.push_back(id);
  for (const auto& id : gone) {
    gLayouts->erase(id);
    DropPictureFile(id);
  }
  // Each pass evicts the last non-live id in the table's iteration order. If only live ids remain,
  // the loop stops even while still above the cap.
  while (gLayouts->size() > kLayoutCap) {
    std::optional<std::string> last;
    for (const auto& [id, layout] : *gLayouts)
      if (!live.count(id)) last = id;
    if (!last) break;
    gLayouts->erase(*last);
    DropPictureFile(*last);
  }
  auto bytes = std::make_shared<const std::string>(
      compactSorted(Value::object({{"version", 5}, {"windows", Value(*gLayouts)}})));
  // Compares contents, not pointers, so the bytes read by LoadLayouts also suppress an identical
  // write.
  if (gScheduled && *gScheduled == *bytes) return;
  gScheduled = bytes;
  std::string path = *gLayoutPath;
  // The task captures the bytes and the path by value. On failure, the main queue clears
  // gScheduled only if no newer record has replaced it, so the next record writes again.
  Writer().async([bytes, path] {
    if (velto::files::atomicReplace(path, *bytes).ok()) return;
    dispatch::Queue::main().async([bytes] {
      if (gScheduled == bytes) gScheduled.reset();
    });
  });
}

}  // namespace

// Without a data folder nothing happens, and an unreadable session records nothing. A session with
// restoreSession false forgets the pictures instead of recording. With pictures, the empty sync
// task waits for the writes queued before it.
void Record(bool pictures) {
  gRecordQueued = false;
  if (gDirectory.empty()) return;
  auto session = VeltoSavedSession::readFrom(gDirectory);
  if (session && member(session->settings(), "restoreSession") == Value(false)) {
    VeltoEarlyWindow::forgetPictures();
  } else if (session && gLayoutPath) {
    recordLayouts(*session, pictures);
  }
  if (pictures) Writer().sync([] {});
}

}  // namespace velto_early_window
