/*
 * Routes page-view window requests through optional slots in a process-wide VeltoWindowPageViews
 * and falls back to defaults when a slot is empty. By default an opened tab is announced as an
 * openWindow event on the view, every window keeps its transfers, and a draw wait reports on a
 * later main-queue turn whether the tab is fullscreen and whether its page fills the window's
 * content.
 */
#include "host/neighbours/window_page_views.h"

#include "host/page_view/velto_web_view.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"

VeltoWindowPageViews& WindowPageViews() {
  // Never freed, so slots set here last for the whole process.
  static auto* slots = new VeltoWindowPageViews();
  return *slots;
}

namespace velto_window {

namespace {
void announce(VeltoWebView& view, const engine::TabRef& tab, const std::string& adoptId, const std::string& disposition) {
  view.emit("openWindow", velto::Value::Object{{"url", tab ? tab->url() : std::string()},
                                               {"adoptId", adoptId},
                                               {"disposition", disposition}});
}
}  // namespace

void OpenedTab(VeltoWebView& view, const engine::TabRef& tab, const std::string& adoptId,
               const std::string& disposition) {
  // A set slot replaces the announcement entirely.
  if (auto& slot = WindowPageViews().openedTab) return slot(view, tab, adoptId, disposition);
  announce(view, tab, adoptId, disposition);
}

void OpenedLinkTab(VeltoWebView& view, const engine::TabRef& tab, const std::string& adoptId,
                   const std::string& disposition) {
  if (auto& slot = WindowPageViews().openedLinkTab) return slot(view, tab, adoptId, disposition);
  announce(view, tab, adoptId, disposition);
}

bool KeepTransfersOfWindow(const appkit::WindowRef& window) {
  auto& slot = WindowPageViews().keepTransfersOfWindow;
  // Without a slot, every window keeps its transfers.
  return slot ? slot(window) : true;
}

void PageDrawWait(const engine::TabRef& tab, std::function<bool(bool, bool)> test, std::function<void()> then) {
  if (auto& slot = WindowPageViews().drawWait) return slot(tab, std::move(test), std::move(then));
  std::weak_ptr<engine::ZozuvIzirTab> weak = tab;
  // Holds the tab weakly so the wait doesn't keep it alive; test runs only for a live tab, but
  // then runs in every case.
  dispatch::Queue::main().async([weak, test = std::move(test), then = std::move(then)] {
    if (auto t = weak.lock()) {
      auto page = t->view();
      auto window = page ? page->window() : nullptr;
      bool fills = false;
      if (window && window->contentView()) {
        auto inWindow = page->convertRectToView(page->bounds(), nullptr);
        auto content = window->contentView()->bounds().size;
        // Fills when width and height each differ from the content by under a point, e.g. 999.5
        // against 1000 counts; a page outside any window, or a window without a content view,
        // gives false.
        fills = std::abs(inWindow.size.width - content.width) < 1 && std::abs(inWindow.size.height - content.height) < 1;
      }
      test(t->inFullscreen(), fills);
    }
    then();
  });
}

}  // namespace velto_window
