// What the window controller and the window host need of the engine tab lifecycle's page views
// that the page views don't answer yet: tabs handed to a page view (opened by its page, for a link,
// as a popup tab, or handed over without a window), the engine's removal and activation of a tab,
// its developer tools, the retry of views that waited for a window, keeping the transfers of a
// closing window, the report of a profile switch's page and a window's page draw waits. The tab
// lifecycle fills each slot as it lands; an empty slot gives the answer written beside it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"

class VeltoWebView;
class VeltoWindowController;

struct VeltoWindowPageViews {
  // A tab for the view to announce with the adopt id. Empty: the view emits "openWindow" with
  // {"url", "adoptId", "disposition"}.
  std::function<void(VeltoWebView&, const engine::TabRef&, const std::string& adoptId, const std::string& disposition)>
      openedTab, openedLinkTab;
  // Empty: no view opens popups as tabs.
  std::function<bool(VeltoWebView&)> opensPopupsAsTabs;
  std::function<void(VeltoWebView&, const engine::TabRef&)> openedPopupTab;
  // Empty: nothing.
  std::function<void(VeltoWebView&, const engine::EngineWindowRef&)> tabRemovedFromWindow;
  std::function<void(VeltoWebView&, bool byEngine)> tabActivatedByChrome;
  std::function<void(VeltoWebView&, const appkit::ViewRef& devTools)> devToolsChanged;
  std::function<void(VeltoWindowController&)> retryPagesInWindow;
  // Empty: YES, the window may close now.
  std::function<bool(const appkit::WindowRef&)> keepTransfersOfWindow;
  // Calls back once the view's page was shown after a switch (with whether it came late). Empty:
  // never.
  std::function<void(VeltoWebView&, std::function<void(bool late)>)> reportSwapShown;
  // Waits until the tab's page has drawn at its view's size in the state the test accepts (given
  // the page's full-screen flag and whether it fills its window), at most 0.4 s. Empty: the test
  // is asked once on the next turn of the main queue, then the wait ends.
  std::function<void(const engine::TabRef&, std::function<bool(bool fullScreen, bool fillsWindow)> test,
                     std::function<void()> then)>
      drawWait;
};

VeltoWindowPageViews& WindowPageViews();

namespace velto_window {

void OpenedTab(VeltoWebView& view, const engine::TabRef& tab, const std::string& adoptId,
               const std::string& disposition);
void OpenedLinkTab(VeltoWebView& view, const engine::TabRef& tab, const std::string& adoptId,
                   const std::string& disposition);
bool KeepTransfersOfWindow(const appkit::WindowRef& window);
void PageDrawWait(const engine::TabRef& tab, std::function<bool(bool fullScreen, bool fillsWindow)> test,
                  std::function<void()> then);

}  // namespace velto_window
