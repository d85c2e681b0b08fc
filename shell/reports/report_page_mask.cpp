/*
 * Finds what a recorded frame must treat specially: the regions of a view tree where a page engine
 * draws, the still backdrop views, and the app's own windows stacked in front of the recorded one.
 * scan walks the tree once with a Scanner, pruning invisible subtrees and stopping at each page
 * view. collectOverlays gathers picture-in-picture windows, child windows and sheets, reads window
 * order and alpha from the window server, and marks foreign windows that overlap the content as
 * withheld. It then hands plain numbers and rectangles to selectOverlays, which filters, orders
 * and clips them. LayerCache keeps rendered pictures of still views between frames.
 */
#include "shell/reports/report_page_mask.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/application.h"
#include "platform/appkit/layer_render.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window_server.h"
#include "platform/runtime/class.h"
#include "shell/reports/recording_host.h"

namespace reports {

namespace {

using appkit::NSRect;
using appkit::ViewRef;
using appkit::WindowRef;

// Looks the class up by name at run time, so a class that isn't loaded counts as a mismatch rather
// than an error; subclasses match.
bool kindOf(const appkit::NSView& view, const char* className) {
  runtime::Class* cls = runtime::Class::named(className);
  return cls && view.isKindOf(*cls);
}

// The page engine's own views; its containers are walked through.
bool engineClass(const appkit::NSView& view) {
  return kindOf(view, "RenderWidgetHostViewCocoa") || kindOf(view, "WebContentsViewCocoa");
}
bool container(const appkit::NSView& view) {
  static const std::set<std::string> names = {"BridgedContentView", "ViewsCompositorSuperview",
                                              "NativeWidgetMacNSWindowTitledFrame"};
  return names.count(view.className()) > 0;
}
// Every class of this program comes from the app itself, apart from the page engine's, so no view
// here is of another bundle's origin.
bool chromiumOrigin(const appkit::NSView& view) { return engineClass(view) || container(view); }

// Holds root by reference, so root must outlive the walk; out gathers page regions and still views
// in drawing order.
struct Scanner {
  const ViewRef& root;
  bool collectingStills;
  RecordingHost host = RecordingHost::current();
  Scan out;

  void visit(const ViewRef& view) {
    // An alpha or layer opacity at or below 0.01 counts as invisible, and returning here skips the
    // view's whole subtree.
    if (view->isHidden() || view->alphaValue() <= 0.01) return;
    if (auto layer = view->layer(); layer && layer->opacity <= 0.01) return;
    // Still views are taken whole, without descending, so the recorder can draw them from cached
    // pictures; overlay scans pass false and treat them as ordinary views.
    if (collectingStills && LayerCache::isStill(*view)) {
      out.stills.push_back(view);
      return;
    }
    // The root itself is never a page region, so scanning a web view as root walks into its
    // subviews.
    if (view != root) {
      bool veltoWebView = kindOf(*view, "VeltoWebView");
      bool webKit = kindOf(*view, "WKWebView");
      bool engineView = veltoWebView || webKit || engineClass(*view);
      bool pagePicture = view->identifier == "velto.pagePicture";
      bool chromium = chromiumOrigin(*view);
      // Engine containers are walked through. Any other engine-origin view, web view or view
      // tagged velto.pagePicture becomes one region, and its subtree is not visited even when its
      // clipped rectangle is empty.
      if (engineView || pagePicture || (chromium && !container(*view))) {
        NSRect r = view->convertRectToView(view->bounds(), root.get());
        NSRect rb = root->bounds();
        // Turns a bottom-left rectangle to a top-left origin: with a root 200 points high, y 150
        // and height 30 become y 20.
        if (!root->isFlipped()) r.origin.y = rb.size.height - (r.origin.y + r.size.height);
        r = r.intersection({{0, 0}, rb.size});
        // The page engine's own classes stay unknown, as do tagged views of engine origin. Only a
        // VeltoWebView can be idle, which happens when the host says it shows no page.
        PageSource source = PageSource::unknown;
        if (veltoWebView)
          source = host.showsPage(view) ? PageSource::engine : PageSource::idle;
        else if (webKit)
          source = PageSource::engine;
        else if (pagePicture && !engineView && !chromium)
          source = PageSource::picture;
        if (!r.isEmpty()) out.pages.push_back({view, r, source});
        return;
      }
    }
    for (const ViewRef& sub : appkit::backToFront(view->subviews())) visit(sub);
  }
};

}  // namespace

const char* name(PageSource source) {
  switch (source) {
    case PageSource::engine: return "engine";
    case PageSource::idle: return "idle";
    case PageSource::picture: return "picture";
    case PageSource::unknown: return "unknown";
  }
  return "unknown";
}

const char* name(OverlayKind kind) {
  switch (kind) {
    case OverlayKind::pictureInPicture: return "pictureInPicture";
    case OverlayKind::chrome: return "chrome";
    case OverlayKind::app: return "app";
  }
  return "app";
}

Scan scan(const ViewRef& root, bool collectingStills) {
  Scanner scanner{root, collectingStills, RecordingHost::current(), {}};
  if (root) scanner.visit(root);
  return std::move(scanner.out);
}

std::vector<velto::Value::Object> describe(const std::vector<Page>& pages) {
  std::vector<velto::Value::Object> records;
  for (const Page& page : pages) {
    velto::Value::Object record;
    record.set("class", velto::Value(page.view->className()));
    record.set("rect", velto::Value(velto::Value::Array{velto::Value(page.rect.origin.x), velto::Value(page.rect.origin.y),
                                                        velto::Value(page.rect.size.width),
                                                        velto::Value(page.rect.size.height)}));
    record.set("source", velto::Value(name(page.source)));
    records.push_back(std::move(record));
  }
  return records;
}

// Works on window numbers alone, where rank is the index in frontToBack and 0 is frontmost. Only
// owned, visible, non-empty and non-excluded candidates ranked in front of main are kept, and a
// main that isn't listed yields nothing.
std::vector<OverlayPlacement> selectOverlays(const std::vector<long>& frontToBack, long main, NSRect mainFrame,
                                             const std::vector<NSRect>& screens,
                                             const std::vector<OverlayCandidate>& candidates,
                                             const std::set<long>& excluded) {
  auto rankOf = [&](long number) -> std::optional<size_t> {
    auto at = std::find(frontToBack.begin(), frontToBack.end(), number);
    if (at == frontToBack.end()) return std::nullopt;
    return static_cast<size_t>(at - frontToBack.begin());
  };
  auto j = rankOf(main);
  if (!j) return {};
  std::vector<std::pair<size_t, OverlayCandidate>> kept;
  for (const OverlayCandidate& c : candidates) {
    auto rank = rankOf(c.number);
    if (!c.owned || c.number == main || excluded.count(c.number) || c.alpha <= 0.01 || c.frame.isEmpty() || !rank ||
        *rank >= *j)
      continue;
    kept.emplace_back(*rank, c);
  }
  // Sorting by falling rank puts the result back to front: with frontToBack {7, 3, 5} and main 5,
  // candidate 3 comes before candidate 7.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<OverlayPlacement> placements;
  NSRect content{{0, 0}, mainFrame.size};
  for (const auto& [rank, c] : kept) {
    // Both frames are in bottom-left screen points, so subtracting the content's origin places the
    // overlay within it: a frame at 150,120 over content at 100,100 lands at 50,20.
    OverlayPlacement p{c, {{c.frame.origin.x - mainFrame.origin.x, c.frame.origin.y - mainFrame.origin.y}, c.frame.size}, {}};
    // There is one clip part for each screen the overlay shows on, each cut to the content. An
    // overlay that is off every screen or outside the content has no part and is dropped.
    for (NSRect screen : screens) {
      screen.origin.x -= mainFrame.origin.x;
      screen.origin.y -= mainFrame.origin.y;
      NSRect part = screen.intersection(p.rect).intersection(content);
      if (!part.isEmpty()) p.clip.push_back(part);
    }
    if (!p.clip.empty()) placements.push_back(std::move(p));
  }
  return placements;
}

std::vector<Overlay> collectOverlays(const WindowRef& window, const std::vector<WindowRef>& excludedWindows,
                                     std::set<long>& withheld) {
  RecordingHost host = RecordingHost::current();
  std::set<long> excluded;
  for (const WindowRef& w : excludedWindows)
    if (w) excluded.insert(w->windowNumber());
  std::vector<std::pair<WindowRef, OverlayKind>> family;
  // The recorded window starts as seen, so adopt never takes it as its own overlay, and a cycle
  // through children or sheets ends.
  std::set<const appkit::NSWindow*> seen{window.get()};
  for (const WindowRef& pip : host.pictureInPictureWindows(window)) {
    family.emplace_back(pip, OverlayKind::pictureInPicture);
    seen.insert(pip.get());
  }
  // Takes child windows and attached sheets depth first. A window whose content view is of engine
  // origin counts as chrome, and any other counts as app.
  std::function<void(const WindowRef&)> adopt = [&](const WindowRef& w) {
    if (!w || seen.count(w.get())) return;
    seen.insert(w.get());
    auto content = w->contentView();
    family.emplace_back(w, content && chromiumOrigin(*content) ? OverlayKind::chrome : OverlayKind::app);
    for (const WindowRef& child : w->childWindows()) adopt(child);
    adopt(w->attachedSheet());
  };
  for (const WindowRef& child : window->childWindows()) adopt(child);
  adopt(window->attachedSheet());

  std::vector<long> frontToBack;
  for (const WindowRef& w : appkit::NSApplication::shared().orderedWindows()) frontToBack.push_back(w->windowNumber());
  auto at = std::find(frontToBack.begin(), frontToBack.end(), window->windowNumber());
  // A window missing from the app's ordered windows gets no overlays, and withheld is left as it
  // was.
  if (at == frontToBack.end()) return {};
  std::vector<long> inFront(frontToBack.begin(), at);
  std::map<long, double> alphas;
  // Alphas are read only for on-screen windows in front, so alphas[number] below reads 0 for the
  // rest and they count as transparent.
  for (const appkit::WindowInfo& info : appkit::CGWindowListCopyWindowInfo(appkit::kCGWindowListOptionAll, 0))
    if (std::find(inFront.begin(), inFront.end(), info.number) != inFront.end() && info.isOnscreen)
      alphas[info.number] = info.alpha;
  auto content = window->contentView();
  NSRect mainFrame;
  if (content) {
    NSRect inWindow = content->convertRectToView(content->bounds(), nullptr);
    appkit::NSPoint origin = window->convertPointToScreen(inWindow.origin);
    mainFrame = {origin, inWindow.size};
  }
  std::set<long> familyNumbers;
  for (const auto& [w, kind] : family) familyNumbers.insert(w->windowNumber());
  // Windows in front that belong neither to the family nor to excluded, and that overlap the
  // content, go into withheld; the set is never cleared here, so it gathers across calls.
  for (long number : inFront) {
    if (familyNumbers.count(number) || excluded.count(number) || alphas[number] <= 0.01) continue;
    WindowRef other = appkit::NSWindow::withNumber(number);
    if (other && !other->frame().intersection(mainFrame).isEmpty()) withheld.insert(number);
  }
  std::vector<OverlayCandidate> candidates;
  std::map<long, WindowRef> byNumber;
  for (const auto& [w, kind] : family) {
    // Duplicate and invisible windows are skipped. A window not listed as on screen in front gets
    // alpha 0, which selectOverlays then drops.
    if (byNumber.count(w->windowNumber()) || !w->isVisible()) continue;
    byNumber[w->windowNumber()] = w;
    auto alpha = alphas.find(w->windowNumber());
    candidates.push_back({w->windowNumber(), w->frame(), kind, true, alpha == alphas.end() ? 0 : alpha->second});
  }
  std::vector<NSRect> screens;
  for (const auto& screen : appkit::NSScreen::screens()) screens.push_back(screen->frame());
  std::vector<Overlay> overlays;
  for (OverlayPlacement& p : selectOverlays(frontToBack, window->windowNumber(), mainFrame, screens, candidates, excluded)) {
    WindowRef w = byNumber[p.candidate.number];
    if (!w || !w->contentView()) continue;
    Overlay o{w, w->contentView(), p, {}, host.cornerRadius(w), nullptr};
    // App overlays are scanned for page regions without still views, and picture-in-picture
    // overlays carry the host's controls view.
    if (p.candidate.kind == OverlayKind::app) o.pages = scan(o.content, false).pages;
    if (p.candidate.kind == OverlayKind::pictureInPicture) o.controls = host.controls(w);
    overlays.push_back(std::move(o));
  }
  return overlays;
}

// Compares the part of the class name after its last dot, so a qualified name such as
// Shell.WindowBackdropView matches too.
bool LayerCache::isStill(const appkit::NSView& view) {
  const std::string& name = view.className();
  size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(dot + 1)) == "WindowBackdropView";
}

// Renders the view tree into a new bitmap of its bounds scaled by s, rounded up: 100.2 by 2 points
// at scale 2 gives 201 by 4 pixels. Empty sizes and sides over 16384 pixels give null.
appkit::CGImageRef LayerCache::picture(const ViewRef& view, double s) {
  NSRect b = view->bounds();
  double w = std::ceil(s * b.size.width), h = std::ceil(s * b.size.height);
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
  appkit::CGBitmapContext bitmap(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  if (!bitmap.valid()) return nullptr;
  appkit::CGDrawContext context(bitmap.data(), bitmap.width(), bitmap.height(), size_t(bitmap.width()) * 4);
  context.scale(s, s);
  if (view->isFlipped()) {
    context.translate(0, b.size.height);
    context.scale(1, -1);
  }
  context.translate(-b.origin.x, -b.origin.y);
  appkit::renderViewTree(*view, context);
  return bitmap.makeImage();
}

// Each view's scale is the root scale times how far the view is scaled inside root, so a view
// shown at half size gets half the pixels. A picture is reused while its size and scale match and
// it is under 2 seconds old. The map is replaced, so views not passed in are dropped, and a view
// whose picture fails gets none.
void LayerCache::update(const std::vector<ViewRef>& views, const ViewRef& root, double scale, double now) {
  std::map<const appkit::NSView*, Still> fresh;
  for (const ViewRef& view : views) {
    NSRect b = view->bounds();
    if (b.isEmpty()) continue;
    double s = scale * view->convertRectToView(b, root.get()).size.width / b.size.width;
    auto old = stills_.find(view.get());
    if (old != stills_.end() && old->second.size == b.size && old->second.scale == s && now - old->second.madeAt < 2) {
      fresh[view.get()] = old->second;
      continue;
    }
    if (auto image = picture(view, s)) {
      fresh[view.get()] = {view, image, b.size, s, now};
      ++refreshes_;
    }
  }
  stills_ = std::move(fresh);
}

// Pictures are keyed by address, and the weak pointer check stops a new view at a freed view's
// address from getting the old picture.
appkit::CGImageRef LayerCache::stillFor(const appkit::NSView& view) const {
  auto found = stills_.find(&view);
  return found == stills_.end() || found->second.view.expired() ? nullptr : found->second.image;
}

}  // namespace reports
