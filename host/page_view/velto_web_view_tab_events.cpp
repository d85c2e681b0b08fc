// What the engine says of a hosted tab's life: it will close, left its window, was activated by
// the engine, got or lost developer tools, was discarded or woke up, stopped or resumed
// answering; each becomes a page event and a change of the view's state. Callbacks for a tab that
// isn't the view's (an old one after a transfer) do nothing, except that a closing tab still
// lets the early window go of it.
#include "host/early_window.h"
#include "host/page_view/page_panes.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/engine/tab_delegate.h"
#include "platform/foundation/dispatch.h"

namespace {

using velto::Value;
namespace tabsel = engine::tabsel;

VeltoWebView& viewOf(runtime::Object& self) { return static_cast<VeltoWebView&>(self); }

}  // namespace

void VeltoWebView::defineTabEventMethods(runtime::Class& c) {
  c.method(tabsel::tabWillClose, [](runtime::Object& self, const engine::TabRef& tab) {
    VeltoEarlyWindow::dropPage(tab);
    VeltoWebView& view = viewOf(self);
    if (view.life_.phase == 3 || !tab || tab != view.tab_) return;
    view.detach();
    view.emit("windowClose", Value::object());
  });
  c.method(tabsel::tabRemovedFromWindow, [](runtime::Object& self, const engine::TabRef&) {
    viewOf(self).tabRemovedFromWindow();
  });
  c.method(tabsel::tabActivatedByChrome, [](runtime::Object& self, const engine::TabRef& tab) {
    if (tab == viewOf(self).tab_) viewOf(self).tabActivatedByChrome(true);
  });
  c.method(tabsel::tabDidChangeDiscarded, [](runtime::Object& self, const engine::TabRef& tab) {
    VeltoWebView& view = viewOf(self);
    if (!tab || tab != view.tab_) return;
    if (!tab->discarded()) return view.emit("ready", Value::object());
    view.dropReveal();
    view.emit("discarded", Value::Object{{"url", tab->url()}, {"reason", tab->discardReason()}});
  });
  c.method(tabsel::tabBecameUnresponsive, [](runtime::Object& self, const engine::TabRef& tab) {
    if (tab && tab == viewOf(self).tab_) viewOf(self).emit("unresponsive", Value::object());
  });
  c.method(tabsel::tabBecameResponsive, [](runtime::Object& self, const engine::TabRef& tab) {
    if (tab && tab == viewOf(self).tab_) viewOf(self).emit("responsive", Value::object());
  });
}

void VeltoWebView::tabRemovedFromWindow() {
  if (life_.moving || life_.phase == 3 || !tab_) return;
  dispatch::Queue::main().async([weak = std::weak_ptr<VeltoWebView>(velto_panes::SelfOf(*this)), tab = tab_] {
    auto view = weak.lock();
    if (view && view->tab_ == tab && tab->closed()) view->detach();
  });
}

void VeltoWebView::tabActivatedByChrome(bool byChrome) {
  char line[96];
  std::snprintf(line, sizeof line, " chrome-activated tab=%d byChrome=%d", tab_ ? tab_->tabId() : -1, byChrome);
  velto_panes::TraceVisibility(transferKey() + line);
  if (standalone_) return;
  if (!byChrome || !visible_ || selected_) requestFocusRestore();
  else velto_panes::TraceVisibility(transferKey() + " activated by Chrome in a pane that isn't selected: focus stays");
  if (sent_.navigationQueued) emitNavigation();
}

void VeltoWebView::devToolsChanged(const appkit::ViewRef& devTools) {
  auto old = devtoolsView_.lock();
  if (old && old != devTools && old->superview().get() == this) {
    velto_web_view::AcceptDrops(old, true);
    old->removeFromSuperview();
  }
  devtoolsView_ = devTools;
  if (devTools && devTools->superview().get() != this) {
    devTools->removeFromSuperview();
    auto page = tab_ ? appkit::ViewRef(tab_->view()) : nullptr;
    if (page && page->superview().get() == this) addSubview(devTools, false, page);
    else addSubview(devTools);
    acceptDropsIfShown();
  }
  layoutPage();
}

void VeltoWebView::dropDevTools() {
  auto devTools = devtoolsView_.lock();
  devtoolsView_.reset();
  if (!devTools) return;
  velto_web_view::AcceptDrops(devTools, true);
  if (devTools->superview().get() == this) devTools->removeFromSuperview();
}
