// Giving a view its engine tab: a view is made without one and gets it when it enters a window
// (or starts while in one). Of the tabs a view could adopt, none is handed over yet (parked,
// transferred, link and offered tabs stay where they are), so the view makes a new tab in its
// profile with its initial address.
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine.h"
#include "platform/foundation/clock.h"

#include <chrono>

void VeltoWebView::ensureTab() {
  if (tab_ || life_.phase != 0 || !window()) return;
  if (!engine::ZozuvIzirEngine::sharedEngine()) return;
  // A deleted profile gets no new page; a profile the engine hasn't loaded has none to make.
  if (velto_host::IsDeletedProfile(profile_)) return;
  engine::ProfileRef profile = velto_host::LoadedProfile(profile_);
  if (!profile) return;
  life_.phase = 1;
  ++life_.createEpoch;
  engine::TabRef tab = engine::ZozuvIzirTab::make(profile);
  tab->setTemporary(temporary_);
  if (pageColor_) tab->setPageColor(*pageColor_);
  attachTab(tab);
  // A load the UI asked for before the tab existed wins over the initial address; the UI's echo
  // of the address the tab is made with is dropped for a while (see loadURL).
  std::optional<std::string> url = std::exchange(life_.pendingURL, std::nullopt);
  bool userInitiated = url && life_.pendingUserInitiated;
  if (!url && initialURL_ && !initialURL_->empty()) url = initialURL_;
  if (!url) return;
  life_.creatingURL = url;
  life_.creatingAt = std::chrono::duration<double>(foundation::Clock::now().time_since_epoch()).count();
  loadNow(*url, userInitiated);
}
