// User sight and the engine's shown state: the engine hears at once that the host shows a tab,
// and 0.3 s later that it hides it (unless it is shown again meanwhile, or automatic
// picture-in-picture wants to know at once); the page takes the shown slot; temporary tabs name
// the tab they came from.
#include <map>

#include "host/page_view/page_panes.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/window_sight.h"
#include "platform/foundation/dispatch.h"

namespace {

using namespace std::chrono_literals;

struct ShownCount {
  std::weak_ptr<engine::ZozuvIzirTab> tab;
  uint64_t count = 0;
};
std::vector<ShownCount>& shownCounts() {
  static auto* c = new std::vector<ShownCount>();
  std::erase_if(*c, [](const ShownCount& s) { return s.tab.expired(); });
  return *c;
}
uint64_t& countOf(const engine::TabRef& tab) {
  for (auto& c : shownCounts())
    if (c.tab.lock() == tab) return c.count;
  shownCounts().push_back({tab, 0});
  return shownCounts().back().count;
}

}  // namespace

VeltoWindowSight& VeltoWindowSight::shared() {
  static auto* sight = new VeltoWindowSight();
  return *sight;
}

bool VeltoWindowSight::sees(const appkit::WindowRef& window) {
  auto& s = shared();
  return !s.userSees || s.userSees(window);
}

bool VeltoWindowSight::seesOnlyThroughWindowServer(const appkit::WindowRef& window) {
  auto& s = shared();
  return s.userSeesOnlyThroughWindowServer && s.userSeesOnlyThroughWindowServer(window);
}

bool VeltoWebView::seenByUser() const {
  auto w = window();
  return visible_ && w && VeltoWindowSight::sees(w);
}

void VeltoWebView::userSightChanged() {
  if (tab_) noteShown(tab_);
  bool seen = seenByUser();
  if (!seen || !visible_ || !VeltoWindowSight::seesOnlyThroughWindowServer(window()))
    reports_.keptByWindowServer = false;
  reports_.seenByUser = seen;
  updateAutoPictureInPicture();
}

void VeltoWebView::noteShown(const engine::TabRef& tab) {
  if (!tab) return;
  uint64_t n = ++countOf(tab);
  auto view = VeltoTabRegistry::viewForTab(tab);
  if (view && (view->seenByUser() || view->autoPictureInPicture_)) return tab->noteShownByHost(view->seenByUser());
  dispatch::Queue::main().after(300ms, [tab, n] {
    if (countOf(tab) != n) return;
    auto view = VeltoTabRegistry::viewForTab(tab);
    if (!view || !view->seenByUser()) tab->noteShownByHost(false);
  });
}

void VeltoWebView::exposePage() {
  if (!tab_ || !window()) return;
  auto page = tab_->view();
  if (page && page->superview().get() == this) tab_->noteInShownSlot();
}

void VeltoWebView::markTemporary() {
  if (!tab_) return;
  if (tab_->temporary() != temporary_) tab_->setTemporary(temporary_);
  engine::TabRef source;
  if (temporary_ && temporarySource_ && !temporarySource_->empty())
    for (const auto& view : velto_web_view::LiveViews())
      if (view->transferKey() == *temporarySource_) source = view->tab_;
  if (tab_->temporarySource() != source) tab_->setTemporarySource(source);
}
