/*
 * Helpers that locate a page view's page among the UI's views and gather small facts about it.
 * Most return null, an empty value or false for a null argument instead of failing. The view
 * lookups filter velto_web_view::LiveViews().
 */
#include "host/page_view/page_panes.h"

#include <deque>
#include <set>

#include "base/log.h"
#include "host/launch_config.h"
#include "platform/appkit/layer.h"
#include "platform/engine/page_view.h"

namespace velto_panes {

appkit::ViewRef RenderWidgetIn(const appkit::ViewRef& page) {
  // Breadth first, so a widget nearer the page view wins over a deeper one of the same class.
  if (!page) return nullptr;
  runtime::Class& widget = engine::ZozuvIzirPageView::renderViewClass();
  std::deque<appkit::ViewRef> queue{page};
  while (!queue.empty()) {
    appkit::ViewRef view = queue.front();
    queue.pop_front();
    if (view->isKindOf(widget)) return view;
    for (const auto& sub : view->subviews()) queue.push_back(sub);
  }
  return nullptr;
}

VeltoFrameMark FrameMarkOf(const appkit::ViewRef& widget) {
  VeltoFrameMark mark;
  auto layer = widget ? widget->layer() : nullptr;
  // An empty mark when there is no widget or it has no layer.
  if (!layer) return mark;
  // Only the second level of sublayers counts. The mark alternates each layer with its contents,
  // so it holds two entries per second-level layer.
  for (const auto& first : layer->sublayers())
    for (const auto& second : first->sublayers()) {
      mark.push_back(second);
      mark.push_back(second->contents);
    }
  return mark;
}

// Converting to a null view gives window coordinates.
appkit::NSRect InWindow(const appkit::NSView& view) { return view.convertRectToView(view.bounds(), nullptr); }

// Neither view counts as its own ancestor. For example, if b lies inside a, the result is a's
// superview, not a. The result is null when the two views share no ancestor.
appkit::ViewRef SharedAncestor(const appkit::ViewRef& a, const appkit::ViewRef& b) {
  if (!a || !b) return nullptr;
  std::set<const appkit::NSView*> above;
  // The set holds only a's strict ancestors; b's chain is then walked upward, so the first hit is
  // the nearest shared one.
  for (auto v = a->superview(); v; v = v->superview()) above.insert(v.get());
  for (auto v = b->superview(); v; v = v->superview())
    if (above.count(v.get())) return v;
  return nullptr;
}

appkit::ViewRef PaneUnder(const appkit::ViewRef& view, const appkit::ViewRef& ancestor) {
  if (!ancestor) return nullptr;
  // Starts at the view itself, so the view is returned when its own superview is the ancestor. The
  // result is null when the ancestor is not on the chain.
  for (auto v = view; v; v = v->superview())
    if (v->superview() == ancestor) return v;
  return nullptr;
}

std::string ReactTagOf(const appkit::ViewRef& view) {
  if (!view) return "";
  // "nativeID" is tried before "nativeId"; a non-string value under either key is passed over.
  for (const char* key : {"nativeID", "nativeId"}) {
    velto::Value value = view->valueForKey(key);
    if (value.isString()) return value.asString();
  }
  return "";
}

bool IsRiredoWindow(const appkit::WindowRef& window) { return window && window->identifier == "velto.window.small"; }

std::vector<std::shared_ptr<VeltoWebView>> ViewsIn(const appkit::WindowRef& window) {
  std::vector<std::shared_ptr<VeltoWebView>> views;
  if (!window) return views;
  // Keeps the order of LiveViews() and compares windows by reference.
  for (const auto& view : velto_web_view::LiveViews())
    if (view->window() == window) views.push_back(view);
  return views;
}

std::shared_ptr<VeltoWebView> ViewForKey(const std::string& key) {
  // An empty key never matches, and views without a tab are skipped even when their key matches.
  if (key.empty()) return nullptr;
  for (const auto& view : velto_web_view::LiveViews())
    if (view->tab() && view->transferKey() == key) return view;
  return nullptr;
}

std::shared_ptr<VeltoWebView> SelfOf(VeltoWebView& view) {
  // shared_from_this needs the view to be owned by a shared_ptr already.
  return std::static_pointer_cast<VeltoWebView>(view.shared_from_this());
}

appkit::ViewRef PageOf(const VeltoWebView& view) {
  return view.tab() ? appkit::ViewRef(view.tab()->view()) : nullptr;
}

void WithoutAnimations(const std::function<void()>& changes) {
  appkit::CATransaction::begin();
  // Disabling actions inside the transaction stops implicit layer animations for every change made
  // in the callback.
  appkit::CATransaction::setDisableActions(true);
  changes();
  appkit::CATransaction::commit();
}

bool TracingVisibility() { return VeltoLaunchConfig::shared().traced("visibility"); }

void TraceVisibility(const std::string& line) {
  // The trace check is repeated on each call, so the line is only logged while "visibility"
  // tracing is on.
  if (TracingVisibility()) velto::log::line("[veltocore-vis] ", line);
}

}  // namespace velto_panes
