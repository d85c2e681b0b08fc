// Profiles, tabs, page views and browser windows.
#include <algorithm>
#include <atomic>

#include "platform/appkit/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/page_view.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"
#include "platform/engine/tab_delegate.h"
#include "platform/engine/window.h"

namespace engine {

using runtime::Class;
using runtime::Object;

// ---- ZozuvIzirProfile

Class& ZozuvIzirProfile::runtimeClass() {
  static Class& cls = Class::named("ZozuvIzirProfile", &Object::rootClass());
  return cls;
}

ZozuvIzirProfile::ZozuvIzirProfile(std::string name, std::string path, bool offTheRecord, ProfileRef original)
    : Object(runtimeClass()), name_(std::move(name)), path_(std::move(path)), offTheRecord_(offTheRecord),
      original_(std::move(original)) {}

// ---- ZozuvIzirPageView

Class& ZozuvIzirPageView::runtimeClass() {
  static Class& cls = Class::named("ZozuvIzirPageView", &appkit::NSView::runtimeClass());
  return cls;
}

Class& ZozuvIzirPageView::contentsViewClass() {
  static Class& cls = Class::named("WebContentsViewCocoa", &appkit::NSView::runtimeClass());
  return cls;
}

Class& ZozuvIzirPageView::renderViewClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("RenderWidgetHostViewCocoa", &appkit::NSView::runtimeClass());
    c.method(appkit::sel::acceptsFirstResponder, [](Object&) { return true; });
    return c;
  }();
  return cls;
}

ZozuvIzirPageView::ZozuvIzirPageView(const std::shared_ptr<ZozuvIzirTab>& tab)
    : appkit::NSView(runtimeClass()), tab_(tab) {}

std::shared_ptr<ZozuvIzirPageView> ZozuvIzirPageView::make(const std::shared_ptr<ZozuvIzirTab>& tab) {
  auto view = std::make_shared<ZozuvIzirPageView>(tab);
  auto contents = std::make_shared<appkit::NSView>(contentsViewClass());
  auto render = std::make_shared<appkit::NSView>(renderViewClass());
  view->addSubview(contents);
  contents->addSubview(render);
  view->renderView_ = render;
  return view;
}

bool ZozuvIzirPageView::isPageView(const appkit::ViewRef& view) {
  for (appkit::ViewRef v = view; v; v = v->superview()) {
    if (v->isKindOf(runtimeClass())) return true;
  }
  return false;
}

// ---- ZozuvIzirTab

namespace {
std::atomic<int32_t> gNextTabId{1};
}  // namespace

Class& ZozuvIzirTab::runtimeClass() {
  static Class& cls = Class::named("ZozuvIzirTab", &Object::rootClass());
  return cls;
}

ZozuvIzirTab::ZozuvIzirTab(ProfileRef profile, std::string url)
    : Object(runtimeClass()), tabId_(gNextTabId++), profile_(std::move(profile)), url_(std::move(url)) {}

TabRef ZozuvIzirTab::make(const ProfileRef& profile, std::string url) {
  auto tab = std::make_shared<ZozuvIzirTab>(profile, std::string());
  tab->view_ = ZozuvIzirPageView::make(tab);
  if (!url.empty()) tab->loadURL(std::move(url));
  return tab;
}

void ZozuvIzirTab::loadURL(std::string url) {
  if (closed_) return;
  url_ = std::move(url);
  discarded_ = false;
  ++committedDocuments_;
  didChangeValue("url");
}

void ZozuvIzirTab::close() {
  if (closed_) return;
  closed_ = true;
  auto self = std::static_pointer_cast<ZozuvIzirTab>(shared_from_this());
  if (auto d = delegate(); d && d->responds(tabsel::tabWillClose)) d->send(tabsel::tabWillClose, self);
  if (auto w = window()) w->removeTab(self);
  if (view_) view_->removeFromSuperview();
}

std::string ZozuvIzirTab::originForURL(const std::string& url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return {};
  std::string scheme = url.substr(0, schemeEnd);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return {};
  size_t hostStart = schemeEnd + 3;
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  std::string authority = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority, port;
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return {};
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool defaultPort = port.empty() || ((scheme == "http" || scheme == "ws") && port == "80") ||
                     ((scheme == "https" || scheme == "wss") && port == "443");
  return scheme + "://" + host + (defaultPort ? "" : ":" + port);
}

// ---- ZozuvIzirWindow

Class& ZozuvIzirWindow::runtimeClass() {
  static Class& cls = Class::named("ZozuvIzirWindow", &Object::rootClass());
  return cls;
}

Class& ZozuvIzirWindow::nativeWindowClass() {
  static Class& cls = Class::named("NativeWidgetMacNSWindow", &appkit::NSWindow::runtimeClass());
  return cls;
}

Class& ZozuvIzirWindow::framelessNativeWindowClass() {
  static Class& cls = Class::named("NativeWidgetMacFramelessNSWindow", &nativeWindowClass());
  return cls;
}

ZozuvIzirWindow::ZozuvIzirWindow(ProfileRef profile, std::string type, appkit::WindowRef window)
    : Object(runtimeClass()), profile_(std::move(profile)), type_(std::move(type)), window_(std::move(window)) {}

std::vector<TabRef> ZozuvIzirWindow::tabsForProfile(const ProfileRef& profile) const {
  std::vector<TabRef> list;
  for (const auto& t : tabs_) {
    if (t->profile() == profile) list.push_back(t);
  }
  return list;
}

void ZozuvIzirWindow::insertTab(const TabRef& tab, long index, bool activate) {
  if (!tab || tab->closed()) return;
  if (auto old = tab->window(); old && old.get() != this) old->removeTab(tab);
  std::erase(tabs_, tab);
  index = std::clamp<long>(index, 0, static_cast<long>(tabs_.size()));
  tabs_.insert(tabs_.begin() + index, tab);
  tab->window_ = std::static_pointer_cast<ZozuvIzirWindow>(shared_from_this());
  if (activate || !activeTab()) activateTab(tab);
}

void ZozuvIzirWindow::removeTab(const TabRef& tab) {
  auto it = std::find(tabs_.begin(), tabs_.end(), tab);
  if (it == tabs_.end()) return;
  long index = it - tabs_.begin();
  tabs_.erase(it);
  tab->window_.reset();
  if (activeTab() == tab || !activeTab()) {
    active_.reset();
    if (!tabs_.empty()) activateTab(tabs_[std::min<long>(index, static_cast<long>(tabs_.size()) - 1)]);
  }
}

void ZozuvIzirWindow::activateTab(const TabRef& tab) {
  if (std::find(tabs_.begin(), tabs_.end(), tab) == tabs_.end()) return;
  active_ = tab;
  didChangeValue("activeTab");
}

}  // namespace engine
