// The page-tab interface of the engine page view: the properties land in the view's state, the
// operations go to the engine tab. An operation on a view without a tab does nothing and
// answers nothing; what the engine stand-in cannot do (printing) answers none. Site information
// and prompts are in site_info.cpp, site data in site_data.cpp, screen capture answers in
// page_messages.cpp.
#include <cmath>
#include <cstdio>

#include "host/page_view/velto_web_view.h"

#include "host/early_window.h"
#include "host/page_view/page_panes.h"

namespace {
using velto::Value;
}

// shared_from_this requires the view to already be owned by a shared_ptr.
appkit::ViewRef VeltoWebView::view() { return std::static_pointer_cast<appkit::NSView>(shared_from_this()); }

void VeltoWebView::setInitialURL(std::optional<std::string> url) { initialURL_ = std::move(url); }
void VeltoWebView::setProfile(std::string profile) { profile_ = std::move(profile); }
void VeltoWebView::setAdoptId(std::optional<std::string> id) {
  adoptId_ = std::move(id);
  // In a window, the tab is ensured at once; without a window only the id is stored.
  if (window()) ensureTab();
}
void VeltoWebView::setTransferKey(std::optional<std::string> key) { transferKey_ = std::move(key); }
void VeltoWebView::setStandalone(bool standalone) { standalone_ = standalone; }
void VeltoWebView::setTemporary(bool temporary) {
  temporary_ = temporary;
  // Both the flag setter and the source setter run markTemporary, so the two can be set in either
  // order.
  markTemporary();
}
void VeltoWebView::setTemporarySource(std::optional<std::string> source) {
  temporarySource_ = std::move(source);
  markTemporary();
}
void VeltoWebView::setExtensionHost(std::optional<std::string> extension) {
  extensionHost_ = std::move(extension);
  // A non-empty extension host forces standalone; clearing the host does not reset standalone.
  if (extensionHost_ && !extensionHost_->empty()) standalone_ = true;
}
void VeltoWebView::setVisible(bool visible) {
  // Setting the same visibility again does nothing, including the userSightChanged call at the
  // end.
  if (visible == visible_) return;
  if (visible) {
    visible_ = true;
    exposePage();
    holdCreatedPageShown();
    stopHolding();
    settleRevealsInWindow();
    settleFirstShowFocus();
    auto page = tab_ ? appkit::ViewRef(tab_->view()) : nullptr;
    // The alpha goes back to 1 only when no frame hold is waiting and the page view sits directly
    // inside this view.
    if (!frameHold_.awaiting && alphaValue() < 1 && page && page->superview().get() == this)
      velto_panes::WithoutAnimations([&] { setAlphaValue(1); });
    schedulePainting();
    VeltoEarlyWindow::noteLayoutChangeIn(window());
  } else {
    // Page focus is stored while the view still counts as visible; exclusive access such as
    // fullscreen is given up on hiding.
    storePageFocus();
    visible_ = false;
    if (tab_) tab_->exitExclusiveAccess();
    schedulePainting();
  }
  userSightChanged();
}
void VeltoWebView::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  // Focus is restored only for a view that is selected, visible and not standalone; the counter
  // rises with each request.
  if (selected && visible_ && !standalone_) {
    ++focusRestoreRequests_;
    requestFocusRestore();
  }
}
void VeltoWebView::setWarm(bool warm) {
  if (warm == warm_) return;
  warm_ = warm;
  schedulePainting();
}
void VeltoWebView::setNeighbour(bool neighbour) {
  if (neighbour == neighbour_) return;
  neighbour_ = neighbour;
  schedulePainting();
}
namespace {

// The engine tab's colour text: "#rrggbbaa", each component rounded to 8 bits; empty for none.
std::string engineColor(const std::optional<modules::Color>& color) {
  if (!color) return "";
  uint32_t packed = color->packed();
  char text[10];
  // packed holds alpha in its top byte and RGB in the low 24 bits; the text writes RGB first, then
  // alpha. For example, 0x80102030 gives "#10203080". The 10 bytes hold '#', 8 hex digits and the
  // terminator.
  std::snprintf(text, sizeof text, "#%06x%02x", packed & 0xffffffu, packed >> 24);
  return text;
}

}  // namespace

void VeltoWebView::sendBackgroundColors(const engine::TabRef& tab) {
  if (!tab) return;
  // Only colours that have been set are sent.
  if (pageBackgroundColor_) tab->setPageBackgroundColor(engineColor(pageBackgroundColor_));
  if (contentsBackgroundColor_) tab->setContentsBackgroundColor(engineColor(contentsBackgroundColor_));
}

void VeltoWebView::setPageBackgroundColor(std::optional<modules::Color> color) {
  pageBackgroundColor_ = color;
  // Clearing the colour sends empty text to the tab, whereas sendBackgroundColors skips a colour
  // that is unset.
  if (tab_) tab_->setPageBackgroundColor(engineColor(color));
}
void VeltoWebView::setPageColor(std::optional<std::string> color) {
  pageColor_ = std::move(color);
  if (tab_) tab_->setPageColor(pageColor_.value_or(""));
}
void VeltoWebView::setContentsBackgroundColor(std::optional<modules::Color> color) {
  contentsBackgroundColor_ = color;
  if (tab_) tab_->setContentsBackgroundColor(engineColor(color));
}
void VeltoWebView::setShownURL(std::optional<std::string> url) {
  // An unchanged URL is ignored, so the early window is told only about changes.
  if (url == shownURL_) return;
  shownURL_ = std::move(url);
  // A veiled page lifts its veil once it shows what the bar shows.
  if (tab_) VeltoEarlyWindow::pageShownURL(tab_, shownURL_);
}
void VeltoWebView::setAutoPictureInPicture(bool allowed) {
  autoPictureInPicture_ = allowed;
  autoPictureInPictureInputsChanged();
}
void VeltoWebView::setPageMenuItems(std::vector<MenuItem> items) { pageMenuItems_ = std::move(items); }
void VeltoWebView::setFrozen(bool frozen) {
  frozen_ = frozen;
  if (tab_) tab_->setFrozen(frozen);
}
std::optional<std::string> VeltoWebView::mediaCaptureSourceId() {
  return tab_ ? tab_->mediaCaptureSourceId() : std::nullopt;
}

void VeltoWebView::startPage() {
  // Without a tab, startPage only ensures one. With a tab, the initial URL is loaded as a non-user
  // load only if the tab has neither an address nor a pending one.
  if (!tab_) return ensureTab();
  if (initialURL_ && !initialURL_->empty() && tab_->url().empty() && tab_->pendingURL().empty())
    loadURL(*initialURL_, false);
}
void VeltoWebView::closePage() { closeBrowser(); }

// Navigation, page commands and focus live in velto_web_view_navigation.cpp,
// velto_web_view_commands.cpp and velto_web_view_focus.cpp.
// Picture-in-picture requests live in host/pip.
void VeltoWebView::resolveAutofillPrompt(int64_t promptId, const std::string& action) {
  if (tab_) tab_->resolveAutofillPrompt(static_cast<long>(promptId), action);
}
std::optional<std::string> VeltoWebView::executeExtensionAction(const std::string& extensionId) {
  return tab_ ? tab_->executeExtensionAction(extensionId) : std::nullopt;
}
void VeltoWebView::resolveUnresponsive(bool terminate) {
  if (tab_) tab_->resolveUnresponsive(terminate);
}
std::string VeltoWebView::discard(bool unload) {
  // Answers "unsupported" when unload is asked for, "refused" without a tab or when the discard
  // does not take, "already" when the tab is already discarded, and otherwise "discarded" after
  // dropping the page from the early window.
  if (unload) return "unsupported";
  if (!tab_) return "refused";
  if (tab_->discarded()) return "already";
  if (!tab_->discard() || !tab_->discarded()) return "refused";
  VeltoEarlyWindow::dropPage(tab_);
  return "discarded";
}
std::vector<double> VeltoWebView::sleepIfHidden(double seconds) {
  // {-1} is the answer when there is no live, undiscarded tab.
  if (!tab_ || tab_->closed() || tab_->discarded()) return {-1};
  return tab_->sleepIfHiddenFor(seconds);
}
