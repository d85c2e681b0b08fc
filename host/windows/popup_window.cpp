/*
 * Opens pages' popups in their own windows. VeltoPopupWindow wraps an engine ZozuvIzirWindow,
 * serves through its runtime class as both that window's delegate and its tab's delegate, and
 * places the tab's page view under a VeltoPopupOriginStrip. OpenPopupWindow makes the window, adds
 * it to a process-wide list and adopts the tab on a later main-queue turn; when the window closes
 * it leaves the list on another turn. Permission requests queue up and show one sheet at a time.
 * Password prompts and external-app requests go to the opener or to a hosting view of the tab's
 * profile, and protected-media refusals are reported as events. A method replacement lets
 * engine-made app windows join a full-screen space while a flag is set for the current turn.
 */
#include "host/windows/popup_window.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/consent_stamp.h"
#include "host/diagnostics/instance.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "host/windows/popup_origin_strip.h"
#include "host/windows/reserved_keys.h"
#include "host/windows/window_controller.h"
#include "host/windows/window_full_screen.h"
#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "platform/engine/page_view.h"
#include "platform/engine/tab_delegate.h"
#include "platform/engine/window_delegate.h"
#include "platform/foundation/dispatch.h"
#include "platform/runtime/replace_method.h"

using velto::Value;
using PopupRef = std::shared_ptr<VeltoPopupWindow>;
using appkit::NSRect;

namespace {

constexpr double kStrip = 28;

std::vector<PopupRef>& popupWindows() {
  // Allocated once and never freed, so the list outlives static destruction.
  static auto* set = new std::vector<PopupRef>();
  return *set;
}

bool gJoinsFullScreenSpace = false;

constexpr uint64_t kFullScreenPrimary = 1ull << 7, kFullScreenAuxiliary = 1ull << 8;

// While the engine makes an app window beside a window of its profile in full screen, the new
// window, not yet shown, becomes a full-screen auxiliary one, so it opens in that full-screen
// space instead of a space of its own. Everything else passes unchanged.
void joinFullScreenSpaceWhileMade() {
  // The static initialiser installs the replacement once per process, however often this is
  // called.
  static bool replaced = [] {
    return velto_runtime::ReplaceMethod(&engine::ZozuvIzirWindow::nativeWindowClass(), appkit::sel::setCollectionBehavior,
                                        [](const runtime::Implementation<void(uint64_t)>& previous) {
                                          return [previous](runtime::Object& o, uint64_t behavior) {
                                            auto& w = static_cast<appkit::NSWindow&>(o);
                                            // Only while the flag is set, only for a behaviour
                                            // with the primary bit, and only for a window not yet
                                            // visible; all other calls pass through unchanged.
                                            if (gJoinsFullScreenSpace && (behavior & kFullScreenPrimary) && !w.isVisible())
                                              behavior = velto_window::AuxiliaryInFullScreen(behavior);
                                            previous(o, behavior);
                                          };
                                        });
  }();
  (void)replaced;
}

std::optional<double> number(const Value& features, const char* key) {
  const Value* v = features.isObject() ? features.asObject().find(key) : nullptr;
  // A missing key, a non-number value or features that are not an object all give nullopt.
  return v && v->isNumber() ? std::optional<double>(v->asDouble()) : std::nullopt;
}

// The password prompts a popup handed to a page view: the popup's tab, once.
std::vector<std::pair<std::weak_ptr<VeltoWebView>, std::weak_ptr<engine::ZozuvIzirTab>>>& promptSources() {
  // There is at most one entry per view: NotePasswordPromptSource replaces it, and
  // PasswordPromptTab consumes it.
  static auto* table = new std::vector<std::pair<std::weak_ptr<VeltoWebView>, std::weak_ptr<engine::ZozuvIzirTab>>>();
  return *table;
}

struct Permission {
  const char* name;
  const char* symbol;
  const char* noun;
  const char* sentence;
};
// Entries with a null sentence describe themselves by noun in a list; entries with an empty noun
// have a whole sentence, used when they are asked alone.
constexpr std::array<Permission, 26> kPermissions{{
    {"ar", "visionpro", "augmented reality data", nullptr},
    {"camera", "video", "camera", nullptr},
    {"cameraPanTiltZoom", "video", "camera's pan, tilt and zoom", nullptr},
    {"capturedSurfaceControl", "rectangle.on.rectangle", "", "Allow %@ to scroll and zoom the tab you share?"},
    {"clipboard", "doc.on.clipboard", "clipboard", nullptr},
    {"diskQuota", "internaldrive", "", "Allow %@ to store files on your device?"},
    {"fileSystem", "folder", "files", nullptr},
    {"handTracking", "hand.raised", "hand tracking", nullptr},
    {"identityProvider", "person.badge.key", "", "Allow %@ to sign you in with an identity provider?"},
    {"idleDetection", "person.crop.circle.badge.clock", "", "Allow %@ to know when you're actively using this device?"},
    {"keyboardLock", "keyboard", "keyboard", nullptr},
    {"localFonts", "textformat", "fonts", nullptr},
    {"localNetwork", "network", "devices on your local network", nullptr},
    {"location", "location", "location", nullptr},
    {"microphone", "mic", "microphone", nullptr},
    {"midi", "pianokeys", "MIDI devices", nullptr},
    {"multipleDownloads", "arrow.down.circle", "", "Allow %@ to download multiple files?"},
    {"notifications", "bell", "", "Allow %@ to send you notifications?"},
    {"pointerLock", "cursorarrow", "mouse pointer", nullptr},
    {"protocolHandler", "envelope", "", "Make %@ your default mail app?"},
    {"screen", "rectangle.on.rectangle", "", "Allow %@ to share your screen?"},
    {"sensors", "gyroscope", "motion sensors", nullptr},
    {"storageAccess", "externaldrive", "", "Allow %@ to use cookies and site data while embedded?"},
    {"vr", "visionpro", "virtual reality devices", nullptr},
    {"webAppInstallation", "app.badge", "", "Allow %@ to install web apps?"},
    {"windowManagement", "macwindow.on.rectangle", "displays to open and place windows", nullptr},
}};

const Permission* permissionNamed(const std::string& name) {
  for (const auto& p : kPermissions)
    if (name == p.name) return &p;
  return nullptr;
}

// Each "%@" is filled in order; extra parts are ignored, and placeholders beyond the parts stay as
// they are.
std::string fill(std::string text, const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    auto at = text.find("%@");
    if (at == std::string::npos) break;
    text.replace(at, 2, part);
  }
  return text;
}

// Subscription video, music and audiobook services whose players need protected media.
constexpr std::array<const char*, 31> kStreamingSites{
    "netflix.com",      "hulu.com",        "disneyplus.com",  "max.com",           "hbomax.com",    "primevideo.com",
    "amazon.com",       "tv.apple.com",    "music.apple.com", "peacocktv.com",     "paramountplus.com",
    "crunchyroll.com",  "spotify.com",     "tidal.com",       "deezer.com",        "qobuz.com",     "audible.com",
    "pandora.com",      "youtube.com",     "dazn.com",        "fubo.tv",           "sling.com",     "philo.com",
    "starz.com",        "mubi.com",        "britbox.com",     "discoveryplus.com", "curiositystream.com",
    "criterionchannel.com", "showtime.com", "nowtv.com"};

}  // namespace

runtime::Class& VeltoPopupWindow::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    namespace w = engine::winsel;
    namespace t = engine::tabsel;
    runtime::Class& c = runtime::Class::define("VeltoPopupWindow", &runtime::Object::rootClass());
    auto self = [](runtime::Object& o) -> VeltoPopupWindow& { return static_cast<VeltoPopupWindow&>(o); };
    c.method(t::tabDidChangeTitle, [self](runtime::Object& o, const engine::TabRef&) { self(o).updateTitle(); });
    c.method(t::tabDidChangeURL, [self](runtime::Object& o, const engine::TabRef&) {
      self(o).updateTitle();
      self(o).updateOrigin();
    });
    c.method(t::tabDidChangeSecurity, [self](runtime::Object& o, const engine::TabRef&) { self(o).updateOrigin(); });
    c.method(t::requestsActivation, [self](runtime::Object& o, const engine::TabRef&, bool) {
      // Activation brings the popup forward only while the app is not in the background.
      auto window = self(o).coreWindow_ ? self(o).coreWindow_->window() : nullptr;
      if (window && !velto_host::Background()) window->makeKeyAndOrderFront(nullptr);
    });
    c.method(t::didReceivePageMessage,
             [self](runtime::Object& o, const engine::TabRef&, const std::string& kind, const std::optional<std::string>& json,
                    const std::optional<std::string>&, bool, const std::optional<std::string>&) {
               self(o).pageMessage(kind, json.value_or(""));
             });
    c.method(t::externalAppRequest, [self](runtime::Object& o, const engine::TabRef& tab, const Value& request) {
      auto host = self(o).promptHost();
      if (host && host->responds(t::externalAppRequest)) host->send(t::externalAppRequest, tab, request);
    });
    c.method(w::showRequestedActive, [self](runtime::Object& o, const engine::EngineWindowRef&, bool active) {
      // Only a request made before the tab is shown decides how it is shown.
      if (!self(o).shown_) self(o).showInactive_ = !active;
    });
    c.method(w::didInsertTab, [self](runtime::Object& o, const engine::EngineWindowRef&, const engine::TabRef& tab,
                                     const engine::TabRef&, const std::string& disposition) {
      self(o).didInsertTab(tab, disposition);
    });
    c.method(w::didRemoveTab, [self](runtime::Object& o, const engine::EngineWindowRef&, const engine::TabRef& tab) {
      // Only the removal of its own tab closes the popup, and the close waits for a later turn,
      // after the engine's removal is done.
      if (tab != self(o).tab_) return;
      std::weak_ptr<engine::ZozuvIzirWindow> core = self(o).coreWindow_;
      dispatch::Queue::main().async([core] {
        if (auto c = core.lock()) c->close();
      });
    });
    c.method(w::passwordPrompt, [self](runtime::Object& o, const engine::EngineWindowRef&, const Value& prompt,
                                       const engine::TabRef& tab) { self(o).passwordPrompt(prompt, tab); });
    c.method(w::preHandleKeyEvent, [self](runtime::Object& o, const engine::EngineWindowRef&, const appkit::EventRef& e) {
      return self(o).preHandleKeyEvent(e);
    });
    return c;
  }();
  return cls;
}

VeltoPopupWindow::VeltoPopupWindow() : runtime::Object(runtimeClass()) {}

VeltoPopupWindow::~VeltoPopupWindow() {
  if (closeObserver_) foundation::NotificationCenter::defaultCenter().removeObserver(closeObserver_);
}

std::weak_ptr<VeltoPopupWindow> VeltoPopupWindow::weakSelf() {
  return std::static_pointer_cast<VeltoPopupWindow>(shared_from_this());
}

std::vector<PopupRef> VeltoPopupWindow::all() { return popupWindows(); }

void VeltoPopupWindow::resetForTesting() {
  for (const auto& popup : std::exchange(popupWindows(), {}))
    if (popup->coreWindow_ && popup->coreWindow_->window()) popup->coreWindow_->window()->close();
  popupWindows().clear();
  promptSources().clear();
  gJoinsFullScreenSpace = false;
}

PopupRef VeltoPopupWindow::make(const engine::TabRef& tab, const std::shared_ptr<VeltoWebView>& opener) {
  // Without an object of features, every size and place comes from the defaults.
  Value features = tab && tab->popupFeatures().isObject() ? tab->popupFeatures() : Value::object();
  double width = 500, height = 600;
  // Worked: a width of 100 becomes 200, and with no height the height is 600; the strip adds 28,
  // giving 628 of content.
  if (auto w = number(features, "width")) width = *w > 200 ? *w : 200;
  if (auto h = number(features, "height")) height = *h > 150 ? *h : 150;
  height += kStrip;
  auto core = engine::ZozuvIzirWindow::make(NSRect::make(0, 0, width, height));
  if (!core || !core->window()) return nullptr;
  auto popup = std::make_shared<VeltoPopupWindow>();
  popup->coreWindow_ = core;
  popup->tab_ = tab;
  popup->opener_ = opener;
  core->setDelegate(popup);
  auto window = core->window();
  using namespace appkit::NSWindowStyleMask;
  window->setStyleMask(window->styleMask() | titled | closable | miniaturizable | resizable);
  window->isReleasedWhenClosed = false;
  window->minSize = {200, 150};
  // The sizes are for the content, so frameRectForContentRect adds the title bar around them.
  window->setFrame(window->frameRectForContentRect(NSRect::make(0, 0, width, height)), false);
  popup->placeWithFeatures(features);
  std::weak_ptr<VeltoPopupWindow> weak = popup;
  popup->closeObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSWindowWillCloseNotification, window.get(), [weak](const foundation::Notification&) {
        if (auto p = weak.lock()) p->windowWillClose();
      });
  return popup;
}

void VeltoPopupWindow::placeWithFeatures(const Value& features) {
  auto window = coreWindow_ ? coreWindow_->window() : nullptr;
  if (!window) return;
  auto opener = opener_.lock();
  auto openerWindow = opener ? opener->window() : nullptr;
  auto screen = openerWindow && openerWindow->screen() ? openerWindow->screen() : appkit::NSScreen::mainScreen();
  NSRect vf = screen ? screen->visibleFrame() : NSRect();
  NSRect frame = window->frame();
  // The size is first reduced to fit the screen's visible frame, so the position clamp below can
  // always fit the window.
  if (vf.size.width > 0 && vf.size.height > 0) {
    frame.size.width = std::min(frame.size.width, vf.size.width);
    frame.size.height = std::min(frame.size.height, vf.size.height);
  }
  auto fx = number(features, "x"), fy = number(features, "y");
  double x = frame.origin.x, y = frame.origin.y;
  NSRect of = openerWindow ? openerWindow->frame() : NSRect();
  if (!fx && !fy) {
    if (openerWindow) {
      // With no coordinates, the popup is centred on the opener horizontally, with its top 60
      // below the opener's top.
      x = of.midX() - frame.size.width / 2;
      y = of.maxY() - frame.size.height - 60;
    } else if (screen) {
      x = vf.midX() - frame.size.width / 2;
      y = vf.midY() - frame.size.height / 2;
    }
  } else {
    // Given coordinates count y down from the top of the first screen to the content's top: T =
    // 900, d = 100 and c = 628 give y = 172.
    double c = window->contentRectForFrameRect(frame).size.height;
    auto screens = appkit::NSScreen::screens();
    double T = screens.empty() ? 0 : screens.front()->frame().maxY();
    // With no opener, of is empty, so a missing x centres the popup on 0.
    x = fx ? *fx : of.midX() - frame.size.width / 2;
    double d = fy ? *fy : T - of.maxY() + 60;
    y = T - d - c;
  }
  if (vf.size.width > 0 && vf.size.height > 0) {
    // The window is kept within the visible frame; if it were wider, min and max would place it at
    // the frame's left or bottom edge.
    x = std::max(vf.minX(), std::min(x, vf.maxX() - frame.size.width));
    y = std::max(vf.minY(), std::min(y, vf.maxY() - frame.size.height));
  }
  window->setFrame(NSRect::make(x, y, frame.size.width, frame.size.height), false);
}

void VeltoPopupWindow::takeTab() {
  // A tab that is missing or already closed closes the window instead.
  if (!tab_ || tab_->closed()) return close();
  adopting_ = true;
  // adopting_ makes didInsertTab ignore the insertion adoptTab causes; a result of 0 closes the
  // popup, 2 tries again next turn, and any other value shows the tab.
  int result = coreWindow_->adoptTab(tab_);
  adopting_ = false;
  if (result == 0) return close();
  if (result == 2) {
    auto weak = weakSelf();
    dispatch::Queue::main().async([weak] {
      if (auto p = weak.lock()) p->takeTab();
    });
    return;
  }
  showTab();
}

void VeltoPopupWindow::showTab() {
  if (!tab_ || tab_->closed()) return close();
  auto window = coreWindow_->window();
  auto host = coreWindow_->hostView();
  if (!window || !host) return close();
  coreWindow_->setActiveProfile(tab_->profile());
  tab_->setDelegate(shared_from_this());
  double H = host->bounds().size.height, W = host->bounds().size.width;
  // The page gets what remains after the strip, never below 0: a host 628 high gives 600.
  double p = std::max(H - kStrip, 0.0);
  bool flipped = host->isFlipped();
  if (auto page = tab_->view()) {
    if (page->superview() != host) host->addSubview(page);
    // In a flipped host the page starts at y 28, below the strip; otherwise it starts at 0 and the
    // strip sits at y p.
    page->setFrame(NSRect::make(0, flipped ? kStrip : 0, W, p));
    page->autoresizingMask =
        appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
  }
  tab_->noteInShownSlot();
  strip_ = VeltoPopupOriginStrip::make(NSRect::make(0, flipped ? 0 : p, W, kStrip));
  // The strip keeps its height and stays at the top, with the flexible margin on the side away
  // from the top.
  strip_->autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable |
                             (flipped ? appkit::NSAutoresizingMaskOptions::maxYMargin
                                      : appkit::NSAutoresizingMaskOptions::minYMargin);
  host->addSubview(strip_);
  updateTitle();
  updateOrigin();
  shown_ = true;
  auto opener = opener_.lock();
  // A popup from a full-screen opener becomes auxiliary, so it opens in the opener's space.
  if (opener && velto_window::IsWindowFullScreen(opener->window()))
    window->setCollectionBehavior(velto_window::AuxiliaryInFullScreen(window->collectionBehavior));
  // In the background, or when the engine asked for an inactive show, the popup is shown without
  // taking key.
  if (velto_host::Background() || showInactive_)
    coreWindow_->showInactive();
  else
    window->makeKeyAndOrderFront(nullptr);
  tab_->focus();
}

void VeltoPopupWindow::closeIfNeverGivenTab() {
  // Closes windows made for the engine that never received a tab.
  if (!tab_ && coreWindow_) coreWindow_->close();
}

void VeltoPopupWindow::updateTitle() {
  auto window = coreWindow_ ? coreWindow_->window() : nullptr;
  if (!window || !tab_) return;
  const std::string& title = tab_->title();
  // An empty title, or one that merely repeats the URL, is replaced by the origin text.
  window->setTitle(!title.empty() && title != tab_->url() ? title : velto_window::PopupOriginText(tab_->url()));
}

void VeltoPopupWindow::updateOrigin() {
  if (!strip_ || !tab_) return;
  std::optional<std::string> level;
  // A level is passed only when the security info has a string "level"; otherwise the strip
  // derives it from the scheme.
  if (const auto& info = tab_->securityInfo(); info && (*info)["level"].isString()) level = (*info)["level"].asString();
  strip_->showURL(tab_->url(), level);
}

std::shared_ptr<VeltoWebView> VeltoPopupWindow::promptHost() const {
  // The opener comes first; without one, a hosting view of the tab's profile is used, which may be
  // null.
  if (auto opener = opener_.lock()) return opener;
  return VeltoWindowController::hostingViewForProfile(tab_ ? tab_->profile() : nullptr);
}

void VeltoPopupWindow::close() {
  if (coreWindow_) coreWindow_->close();
}

void VeltoPopupWindow::windowWillClose() {
  // The token is zeroed here, so the destructor does not remove it a second time.
  if (closeObserver_) foundation::NotificationCenter::defaultCenter().removeObserver(std::exchange(closeObserver_, 0));
  permissionQueue_.clear();
  shownPermission_ = Value();
  // shownPermission_ is cleared first, so the answer's callback finds no match and resolves
  // nothing.
  if (auto alert = std::exchange(permissionAlert_, nullptr); alert && alert->isShowing()) alert->answer(-1001);
  // The tab's delegate is cleared only while it still points at this popup.
  if (tab_ && tab_->delegate().get() == this) tab_->setDelegate(nullptr);
  auto me = std::static_pointer_cast<VeltoPopupWindow>(shared_from_this());
  // Removal from the list waits for a later turn, and the captured pointer keeps the popup alive
  // until then.
  dispatch::Queue::main().async([me] { std::erase(popupWindows(), me); });
}

void VeltoPopupWindow::didInsertTab(const engine::TabRef& tab, const std::string& disposition) {
  if (adopting_ || !tab || tab == tab_) return;
  // The first tab given to a window made without one becomes its tab and is shown on the next
  // turn.
  if (!tab_) {
    tab_ = tab;
    auto weak = weakSelf();
    dispatch::Queue::main().async([weak] {
      if (auto p = weak.lock()) p->showTab();
    });
    return;
  }
  auto opener = opener_.lock();
  // Popups opened from the popup get their own windows; other dispositions go to the opener or to
  // a hosting view of the profile, and with neither the tab is closed at once.
  if (disposition == "popup") return velto_host::OpenPopupWindow(tab, opener);
  auto host = opener ? opener : VeltoWindowController::hostingViewForProfile(tab->profile());
  if (!host) return tab->closeNow();
  host->openedTab(tab, VeltoTabRegistry::offerTab(tab), velto_host::AppDisposition(disposition));
}

bool VeltoPopupWindow::preHandleKeyEvent(const appkit::EventRef& event) {
  auto item = velto_window::ReservedMenuItemForEvent(event);
  if (!item) return false;
  // The reserved close-tab item closes the whole popup; other reserved items go to the main menu.
  if (item->identifier == "velto.command.closeTab") {
    close();
    return true;
  }
  auto menu = appkit::NSApplication::shared().mainMenu();
  return menu && menu->performKeyEquivalent(event);
}

void VeltoPopupWindow::passwordPrompt(const Value& prompt, const engine::TabRef& tab) {
  // Prompts for any tab other than the popup's own are ignored.
  if (!tab || tab != tab_) return;
  auto host = promptHost();
  if (!host) {
    velto::log::line("[veltocore] ", "dropped a popup's password prompt: no window of its profile is open");
    return;
  }
  // The source is noted before the emit, so PasswordPromptTab can find the popup's tab when the
  // prompt is handled.
  velto_host::NotePasswordPromptSource(*host, tab);
  host->emit("passwordPrompt", prompt);
}

void VeltoPopupWindow::pageMessage(const std::string& kind, const std::string& json) {
  // Only "drm" page messages are handled; a body that is not a JSON object is ignored.
  if (kind != "drm") return;
  auto body = velto::parseJSON(json);
  if (!body.ok() || !body->isObject()) return;
  std::string keySystem = (*body)["keySystem"].isString() ? (*body)["keySystem"].asString() : std::string();
  std::string family = velto_window::ProtectedMediaFamily(keySystem);
  // With no key system the media is logged as "stalled"; a named one as "refused".
  velto::log::linef("[veltocore] ", velto::log::To::SystemLog, "popup protected media %s: %s",
                    family == "none" ? "stalled" : "refused", family.c_str());
  // "listed" is true only for an https page on a listed streaming host.
  Value::Object data{{"family", family}, {"listed", tab_ && velto_window::ListedStreamingSite(tab_->url())}};
  VeltoEvents::emit("engine.popupProtectedMedia", Value(VeltoConsentStamp::begin().onto(Value(std::move(data)))));
}

// ---- Permissions asked as sheets

void VeltoPopupWindow::askPermission(const Value& request) {
  // Requests wait in arrival order, first in, first shown.
  permissionQueue_.push_back(request);
  showNextPermission();
}

void VeltoPopupWindow::showNextPermission() {
  auto window = coreWindow_ ? coreWindow_->window() : nullptr;
  // Only one sheet shows at a time, and requests wait while the window is gone.
  if (!shownPermission_.isNull() || permissionQueue_.empty() || !window) return;
  shownPermission_ = permissionQueue_.front();
  permissionQueue_.erase(permissionQueue_.begin());
  auto alert = std::make_shared<appkit::NSAlert>();
  alert->messageText = velto_window::PermissionMessage(shownPermission_);
  alert->informativeText = "";
  alert->addButtonWithTitle("Allow");
  alert->addButtonWithTitle("Don't Allow");
  alert->setButtonKeyEquivalent(1, "\x1b");
  permissionAlert_ = alert;
  // A non-string id is keyed by its JSON text, the same way idOf keys it, so answers and drops can
  // match it.
  std::string id = shownPermission_["id"].isString() ? shownPermission_["id"].asString()
                                                      : velto::JSONText(shownPermission_["id"]);
  auto weak = weakSelf();
  alert->beginSheetModalForWindow(window, [weak, id](long response) {
    if (auto p = weak.lock()) p->permissionAnswered(id, response);
  });
}

namespace {
std::string idOf(const Value& request) {
  const Value& id = request["id"];
  return id.isString() ? id.asString() : velto::JSONText(id);
}
}  // namespace

void VeltoPopupWindow::permissionAnswered(const std::string& id, long response) {
  // An answer for a request that is no longer shown is ignored.
  if (shownPermission_.isNull() || idOf(shownPermission_) != id) return;
  shownPermission_ = Value();
  permissionAlert_ = nullptr;
  // Any response other than the two buttons resolves nothing, but the next request is still shown.
  if (response == appkit::NSAlertFirstButtonReturn) VeltoHost::resolvePermission(id, "accept", true);
  if (response == appkit::NSAlertSecondButtonReturn) VeltoHost::resolvePermission(id, "deny", true);
  showNextPermission();
}

bool VeltoPopupWindow::dropPermission(const std::string& id) {
  // A request still waiting is removed quietly, without being resolved.
  auto waiting = std::find_if(permissionQueue_.begin(), permissionQueue_.end(),
                              [&](const Value& r) { return idOf(r) == id; });
  if (waiting != permissionQueue_.end()) {
    permissionQueue_.erase(waiting);
    return true;
  }
  if (shownPermission_.isNull() || idOf(shownPermission_) != id) return false;
  shownPermission_ = Value();
  // The shown request is cleared before its alert is answered, so the callback matches nothing and
  // the next request can show.
  if (auto alert = std::exchange(permissionAlert_, nullptr); alert && alert->isShowing()) alert->answer(-1001);
  showNextPermission();
  return true;
}

namespace velto_host {

void OpenPopupWindow(const engine::TabRef& tab, const std::shared_ptr<VeltoWebView>& opener) {
  if (!tab) return;
  // An opener that opens popups as tabs takes the tab itself, and no window is made.
  if (opener && opener->opensPopupsAsTabs()) return opener->openedPopupTab(tab);
  auto popup = VeltoPopupWindow::make(tab, opener);
  if (!popup) {
    // If no window can be made, the tab opens in the foreground of the opener, or is not placed
    // anywhere without one.
    if (opener) opener->openedTab(tab, VeltoTabRegistry::offerTab(tab), "foreground");
    return;
  }
  popupWindows().push_back(popup);
  std::weak_ptr<VeltoPopupWindow> weak = popup;
  // The tab is taken on a later turn, after this call has returned.
  dispatch::Queue::main().async([weak] {
    if (auto p = weak.lock()) p->takeTab();
  });
}

engine::EngineWindowRef PopupWindowForChromeBrowser(const engine::ProfileRef& profile) {
  auto popup = VeltoPopupWindow::make(nullptr, VeltoWindowController::hostingViewForProfile(profile));
  if (!popup) return nullptr;
  popup->coreWindow()->setActiveProfile(profile);
  popupWindows().push_back(popup);
  std::weak_ptr<VeltoPopupWindow> weak = popup;
  // A window made for the engine closes after 20 seconds if it has still been given no tab.
  dispatch::Queue::main().after(std::chrono::seconds(20), [weak] {
    if (auto p = weak.lock()) p->closeIfNeverGivenTab();
  });
  return popup->coreWindow();
}

void ChromeMakesAppWindow(const engine::ProfileRef& profile) {
  joinFullScreenSpaceWhileMade();
  // The flag is cleared, then set from the frontmost window of the profile, taken from
  // front-to-back order.
  gJoinsFullScreenSpace = false;
  for (const auto& window : appkit::NSApplication::shared().orderedWindows()) {
    auto controller = VeltoWindowController::forNSWindow(window);
    // Stray controllers and controllers without an engine window don't count.
    if (!controller || controller->stray() || !controller->coreWindow()) continue;
    if (controller->coreWindow()->activeProfile() != profile) continue;
    gJoinsFullScreenSpace = velto_window::IsWindowFullScreen(window);
    break;
  }
  // The flag lasts only until the next main-queue turn, covering the window the engine makes in
  // the meantime.
  dispatch::Queue::main().async([] { gJoinsFullScreenSpace = false; });
}

long PopupWindowCount() {
  long count = 0;
  for (const auto& p : popupWindows())
    if (p->coreWindow() && !p->coreWindow()->isClosed() && p->coreWindow()->window()) ++count;
  return count;
}

bool AskPermissionInPopupWindow(const engine::TabRef& tab, const Value& request) {
  if (!tab) return false;
  for (const auto& p : popupWindows())
    if (p->tab() == tab) {
      p->askPermission(request);
      return true;
    }
  return false;
}

void DropPopupWindowPermission(const std::string& id) {
  auto copy = popupWindows();
  // The loop runs over a copy of the list and stops at the first popup that held the id.
  for (const auto& p : copy)
    if (p->dropPermission(id)) return;
}

void NotePasswordPromptSource(VeltoWebView& view, const engine::TabRef& tab) {
  auto& table = promptSources();
  // Expired entries and this view's earlier entry are dropped, so each view keeps at most one; a
  // null tab only clears.
  std::erase_if(table, [&](const auto& e) { return e.first.expired() || e.first.lock().get() == &view; });
  if (tab)
    table.emplace_back(std::static_pointer_cast<VeltoWebView>(view.shared_from_this()), tab);
}

engine::TabRef PasswordPromptTab(VeltoWebView& view, const engine::TabRef& own) {
  auto& table = promptSources();
  for (auto it = table.begin(); it != table.end(); ++it) {
    // The entry is used once: the matching entry is erased, and a closed or vanished tab gives
    // null rather than the view's own tab.
    if (it->first.lock().get() != &view) continue;
    auto tab = it->second.lock();
    table.erase(it);
    return tab && !tab->closed() ? tab : nullptr;
  }
  // With no entry for the view, its own tab is the prompt's tab.
  return own;
}

engine::TabRef PasswordPromptTab(VeltoWebView& view) { return PasswordPromptTab(view, view.tab()); }

}  // namespace velto_host

namespace velto_window {

bool AppWindowJoinsFullScreenSpace() { return gJoinsFullScreenSpace; }

uint64_t AuxiliaryInFullScreen(uint64_t behavior) {
  // Both full-screen bits are cleared, then only the auxiliary one is set.
  return (behavior & ~(kFullScreenPrimary | kFullScreenAuxiliary)) | kFullScreenAuxiliary;
}

std::string PermissionMessage(const Value& request) {
  std::string origin = request["origin"].isString() ? request["origin"].asString() : std::string();
  auto parsed = velto::url::parse(origin);
  std::string site = parsed ? parsed->host : std::string();
  if (site.rfind("www.", 0) == 0) site = site.substr(4);
  if (site.empty()) site = origin;
  std::vector<std::string> names;
  if (request["permissions"].isArray())
    for (const auto& n : request["permissions"].asArray())
      if (n.isString()) names.push_back(n.asString());
  if (names.size() == 1)
    if (auto* p = permissionNamed(names[0]); p && p->sentence) return fill(p->sentence, {site});
  std::vector<std::string> parts;
  bool allNouns = true;
  for (const auto& name : names) {
    auto* p = permissionNamed(name);
    // A known permission without a noun is listed by its name and switches to the "use" wording;
    // unknown names are listed as they are but keep "access your".
    if (p && *p->noun) {
      parts.push_back(p->noun);
    } else {
      parts.push_back(name);
      if (p) allNouns = false;
    }
  }
  std::string list;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Commas separate the items and " and " comes before the last one: three items give "a, b and
    // c".
    if (i > 0) list += i + 1 == parts.size() ? " and " : ", ";
    list += parts[i];
  }
  // For example, camera and microphone give "Allow example.com to access your camera and
  // microphone?"
  return fill(allNouns ? "Allow %@ to access your %@?" : "Allow %@ to use %@?", {site, list});
}

std::string ProtectedMediaFamily(const std::string& keySystem) {
  if (keySystem.empty()) return "none";
  // Key systems are matched by prefix, so longer names in the same family count too.
  if (keySystem.rfind("com.widevine.alpha", 0) == 0) return "widevine";
  if (keySystem.rfind("com.microsoft.playready", 0) == 0) return "playready";
  if (keySystem.rfind("com.apple.fps", 0) == 0) return "fairplay";
  return "other";
}

bool ListedStreamingSite(const std::string& url) {
  auto parsed = velto::url::parse(url);
  if (!parsed || parsed->scheme != "https") return false;
  std::string host = velto::strings::lowerASCII(parsed->host);
  for (const char* site : kStreamingSites) {
    std::string s = site;
    // A host matches if it equals the site or ends in "." plus the site; a host that merely ends
    // in the site's letters does not.
    if (host == s || (host.size() > s.size() && host.compare(host.size() - s.size() - 1, std::string::npos, "." + s) == 0))
      return true;
  }
  return false;
}

}  // namespace velto_window
