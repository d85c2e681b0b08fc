// Page focus: where keyboard focus was inside the view when it was hidden or handed focus to the
// UI (the page, its developer tools, somewhere else in the window, or nowhere), and bringing it
// back when the view is shown or selected again, unless the user has meanwhile put focus into the
// UI or the restore came more than a second late. Also the page-tab interface's focus requests,
// focus after a load, and the engine's news that the page took focus.
#include <set>
#include <utility>

#include "base/log.h"
#include "host/early_window.h"
#include "host/launch_config.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/window.h"
#include "platform/engine/page_view.h"
#include "platform/engine/tab_delegate.h"
#include "platform/engine/window.h"
#include "platform/foundation/dispatch.h"

namespace {

using velto::Value;
using Place = VeltoPageFocusState::Place;

VeltoWebView& viewOf(runtime::Object& self) { return static_cast<VeltoWebView&>(self); }

bool inside(const appkit::ViewRef& view, const appkit::ViewRef& ancestor) {
  return view && ancestor && (view == ancestor || view->isDescendantOf(*ancestor));
}

// The first engine page view met walking up from the view (itself included).
std::shared_ptr<VeltoWebView> enclosingPageView(const appkit::ViewRef& view) {
  for (appkit::ViewRef v = view; v; v = v->superview())
    if (auto page = std::dynamic_pointer_cast<VeltoWebView>(v)) return page;
  return nullptr;
}

bool inTabPage(const appkit::ViewRef& view) {
  auto page = enclosingPageView(view);
  return page && !page->standalone();
}

// Tabs whose first show in a window has taken focus; each tab takes it once.
bool takeFirstShowFocusOf(const engine::TabRef& tab) {
  static std::set<std::weak_ptr<engine::ZozuvIzirTab>, std::owner_less<std::weak_ptr<engine::ZozuvIzirTab>>> taken;
  std::erase_if(taken, [](const auto& t) { return t.expired(); });
  return taken.insert(tab).second;
}

}  // namespace

void VeltoWebView::defineFocusMethods(runtime::Class& c) {
  c.method(engine::tabsel::tabDidGainFocus, [](runtime::Object& self, const engine::TabRef&) {
    viewOf(self).emit("focus", Value::Object{});
  });
}

bool VeltoWebView::showsPage() const {
  if (!tab_) return false;
  auto page = tab_->view();
  return page && page->superview().get() == this && !page->isHiddenOrHasHiddenAncestor();
}

std::shared_ptr<VeltoWebView> VeltoWebView::holding(const runtime::Id& object) {
  auto view = std::dynamic_pointer_cast<appkit::NSView>(object);
  if (!view) return nullptr;
  for (const auto& live : velto_web_view::LiveViews())
    if (live->window() && live->window() == view->window() && inside(view, live)) return live;
  return nullptr;
}

void VeltoWebView::keepOutgoingFocusFrom(const appkit::ViewRef& view) {
  if (auto holder = holding(view)) {
    holder->storePageFocusFrom(view);
    holder->focus_.keepsOutgoing = true;
  }
}

void VeltoWebView::endOutgoingFocusFrom(const appkit::ViewRef& view) {
  if (auto holder = holding(view)) holder->focus_.keepsOutgoing = false;
}

bool VeltoWebView::focusVisiblePageIn(const appkit::WindowRef& window) {
  if (!window) return false;
  std::shared_ptr<VeltoWebView> best;
  for (const auto& view : velto_web_view::LiveViews()) {
    if (view->window() != window || !view->visible_ || view->standalone_ || !view->showsPage()) continue;
    if (!best) {
      best = view;
      continue;
    }
    if (view->selected_ != best->selected_) {
      if (view->selected_) best = view;
      continue;
    }
    if (view->focus_.page == Place::page && best->focus_.page != Place::page) best = view;
  }
  if (best) best->focusPage();
  return best != nullptr;
}

void VeltoWebView::storePageFocus() {
  auto w = window();
  std::shared_ptr<appkit::NSResponder> r = w ? w->firstResponder() : nullptr;
  bool kept = std::exchange(focus_.keepsOutgoing, false);
  // The focus handoff stored the outgoing place and then cleared the first responder itself.
  if (kept && (!r || r == w)) {
    focus_.onActivate = false;
    return;
  }
  storePageFocusFrom(r);
}

void VeltoWebView::storePageFocusFrom(const std::shared_ptr<appkit::NSResponder>& r) {
  focus_.onActivate = false;
  focus_.devTools.reset();
  focus_.elsewhere.reset();
  auto w = window();
  if (!w || !tab_) return;
  auto view = std::dynamic_pointer_cast<appkit::NSView>(r);
  appkit::ViewRef page = tab_->view();
  appkit::ViewRef devTools = tab_->devToolsView();
  if (view && inside(view, page)) {
    focus_.page = Place::page;
  } else if (view && inside(view, devTools)) {
    focus_.page = Place::devTools;
    focus_.devTools = view;
  } else if (!r || r == w) {
    focus_.page = Place::none;
  } else if (!view) {
    focus_.page = Place::elsewhere;
  } else if (inTabPage(view)) {
    focus_.page = Place::none;
  } else {
    focus_.page = Place::elsewhere;
    focus_.elsewhere = view;
  }
}

void VeltoWebView::requestFocusRestore() { requestFocusRestoreIn(window()); }

void VeltoWebView::requestFocusRestoreIn(const appkit::WindowRef& w) {
  if (standalone_ || !tab_ || !w) return;
  focus_.onActivate = true;
  focus_.activatedAt = appkit::CACurrentMediaTime();
  focus_.activatedIn = w;
  restoreFocusIfDue();
  if (focus_.onActivate) schedulePainting();
}

void VeltoWebView::restoreFocusIfDue() {
  if (!focus_.onActivate) return;
  auto w = window();
  if (!w || w != focus_.activatedIn.lock() || !tab_ || !tab_->view() || standalone_ ||
      tab_->view()->superview().get() != this || appkit::CACurrentMediaTime() - focus_.activatedAt > 1.0) {
    focus_.onActivate = false;
    return;
  }
  if (!visible_ || !selected_ || tab_->view()->isHiddenOrHasHiddenAncestor()) return;  // stays pending
  focus_.onActivate = false;
  std::shared_ptr<appkit::NSResponder> f = w->firstResponder();
  auto fView = std::dynamic_pointer_cast<appkit::NSView>(f);
  auto self = std::static_pointer_cast<appkit::NSView>(shared_from_this());
  if (fView && inside(fView, self)) return;
  if (f && f != w && !fView) return;
  if (fView && !inTabPage(fView)) return;  // the user is typing in the UI
  if (focusRememberedDevToolsIn(w)) return;
  if (focus_.page == Place::elsewhere) {
    auto remembered = focus_.elsewhere.lock();
    if (remembered && remembered->window() == w) return;
  }
  focusPage();
}

void VeltoWebView::settleFirstShowFocus() {
  auto w = window();
  if (!tab_ || !visible_ || !w || standalone_ || !showsPage()) return;
  // The engine window's active tab of the profile stands for the tab strip's.
  auto engineWindow = tab_->window();
  if (!engineWindow || engineWindow->activeTabForProfile(tab_->profile()) != tab_) return;
  if (takeFirstShowFocusOf(tab_)) requestFocusRestoreIn(w);
}

bool VeltoWebView::focusRememberedDevToolsIn(const appkit::WindowRef& w) {
  if (focus_.page != Place::devTools || !w || !tab_) return false;
  auto remembered = focus_.devTools.lock();
  if (!remembered || remembered->window() != w || !inside(remembered, tab_->devToolsView())) return false;
  w->makeFirstResponder(remembered);
  return true;
}

void VeltoWebView::focusAfterLingeringPane() {
  auto w = window();
  if (!w || !visible_ || !selected_ || standalone_ || !showsPage()) return;
  if (!focusRememberedDevToolsIn(w)) focusPage();
}

void VeltoWebView::focusAfterLoad() {
  if (!tab_) return;
  if (!visible_) {
    focus_.page = Place::page;
    focus_.devTools.reset();
    requestFocusRestore();
  } else if (selected_) {
    focusPage();
  } else {
    static const bool traced = VeltoLaunchConfig::shared().traced("visibility");
    if (traced)
      velto::log::line("[veltocore-vis] ", transferKey() + " loads in a pane that isn't selected and leaves focus alone");
  }
}

void VeltoWebView::focusPage() {
  if (!tab_) return;
  // While a page of the window is shown ahead of a tab switch, focus waits for the switch.
  if (onScreenAheadIn(window())) return askFocusAheadOfSwitch(false);
  // A veiled page gets focus only once its veil lifts.
  if (VeltoEarlyWindow::veils(tab_))
    VeltoEarlyWindow::requestFocus(tab_);
  else
    tab_->focus();
}

bool VeltoWebView::focusPageIfUnfocused() {
  auto w = window();
  if (!w) return false;
  if (onScreenAheadIn(w)) {
    askFocusAheadOfSwitch(true);
    return false;
  }
  auto f = w->firstResponder();
  if (f && f != w) return false;
  focusPage();
  return true;
}

