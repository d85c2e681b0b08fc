// The site shown in the page and the prompts the engine raises over it: the security state,
// answers to password and autofill prompts, web notification clicks and closes, and the engine
// tab's reports of security, preferred size, media access and external-app requests, passed on
// to the UI as page events.
#include <algorithm>

#include "base/url.h"
#include "base/json.h"
#include "base/strings.h"
#include "host/pip/page_view_pip.h"
#include "host/windows/popup_window.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/engine/tab_delegate.h"

using velto::Value;

// Answers the engine tab's preferred-size and media-access reports for a view; the callbacks
// installed below call these only for the view's own tab.
struct VeltoSiteInfo {
  // For a view with a non-empty extension host, the size is clamped to 25–800 wide and 25–600 high
  // before scaling, so 10×900 becomes 25×600 and 2000×300 becomes 800×300; other views pass the
  // engine's size through unchanged.
  static void preferredSize(VeltoWebView& view, appkit::NSSize size) {
    double w = size.width, h = size.height;
    if (view.extensionHost_ && !view.extensionHost_->empty()) {
      w = std::clamp(w, 25.0, 800.0);
      h = std::clamp(h, 25.0, 600.0);
    }
    // The engine reports local points, and the event is sent in root points; with a scale of 1 the
    // numbers come out as reported.
    double scale = velto_web_view::RootPointsPerLocalPoint(view);
    view.emit("preferredSize", Value::Object{{"width", w * scale}, {"height", h * scale}});
  }

  // Capturing is true when any of the camera, microphone or screen flags is set. A non-object
  // report clears capturing and emits an empty object. The picture-in-picture inputs are
  // recomputed last, so they see the new capturing value.
  static void mediaAccess(VeltoWebView& view, const Value& access) {
    view.reports_.capturing = access.isObject() &&
                              (velto_web_view::Flag(access, "camera") || velto_web_view::Flag(access, "microphone") ||
                               velto_web_view::Flag(access, "screen"));
    view.emit("mediaAccess", access.isObject() ? access : Value::object());
    velto_web_view::AutoPictureInPictureInputsChanged(view);
  }
};

// Every callback first compares the reporting tab with the view's attached tab, and a report from
// any other tab is dropped.
void VeltoWebView::installSiteMethods(runtime::Class& c) {
  namespace tabsel = engine::tabsel;
  auto viewOf = [](runtime::Object& self) -> VeltoWebView& { return static_cast<VeltoWebView&>(self); };
  c.method(tabsel::tabDidChangeSecurity, [viewOf](runtime::Object& self, const engine::TabRef& tab) {
    VeltoWebView& view = viewOf(self);
    // A security event is emitted only when the engine holds an object; a missing or non-object
    // value emits nothing.
    if (tab != view.tab() || !tab->securityInfo() || !tab->securityInfo()->isObject()) return;
    view.emit("security", *tab->securityInfo());
  });
  c.method(tabsel::preferredSizeDidChange, [viewOf](runtime::Object& self, const engine::TabRef& tab, appkit::NSSize size) {
    if (tab == viewOf(self).tab()) VeltoSiteInfo::preferredSize(viewOf(self), size);
  });
  c.method(tabsel::didChangeMediaAccess, [viewOf](runtime::Object& self, const engine::TabRef& tab, const Value& access) {
    if (tab == viewOf(self).tab()) VeltoSiteInfo::mediaAccess(viewOf(self), access);
  });
  c.method(tabsel::externalAppRequest, [viewOf](runtime::Object& self, const engine::TabRef& tab, const Value& request) {
    if (tab == viewOf(self).tab()) viewOf(self).emit("externalApp", request.isObject() ? request : Value::object());
  });
}

// Returns the engine's security object when it has one. Otherwise the level comes from the URL
// scheme: https is secure, http is insecure, and anything else is local. That includes an empty
// URL when no tab is attached. In that case origin is null.
void VeltoWebView::securityInfo(std::function<void(Value::Object)> completion) {
  if (tab_ && tab_->securityInfo() && tab_->securityInfo()->isObject()) return completion(tab_->securityInfo()->asObject());
  std::string url = tab_ ? tab_->url() : std::string();
  std::string scheme = velto::url::scheme(url).value_or("");
  const char* level = scheme == "https" ? "secure" : scheme == "http" ? "insecure" : "local";
  completion(Value::Object{{"level", level}, {"url", url}, {"origin", Value()}});
}

// The tab is looked up by PasswordPromptTab rather than taken from tab_. An answer for a tab that
// is missing or already closed is dropped without notice.
void VeltoWebView::resolvePasswordPrompt(const std::string& answer, const std::optional<std::string>& username,
                                         const std::optional<std::string>& password) {
  engine::TabRef tab = velto_host::PasswordPromptTab(*this);
  if (tab && !tab->closed()) tab->resolvePasswordPrompt(answer, username, password);
}

// Returns true only when the prompt with this id showed before the answer and is gone after it.
// That means the engine took the answer. Ids are compared as doubles because the prompt stores its
// id as a JSON number.
bool VeltoWebView::answerAutofillPrompt(int64_t promptId, const std::string& action) {
  auto showing = [this, promptId] {
    const Value& prompt = tab_ ? tab_->autofillPrompt() : Value::null();
    const Value& id = prompt["id"];
    return id.isNumber() && id.asDouble() == static_cast<double>(promptId);
  };
  if (!showing()) return false;  // gone, or another prompt shows now
  tab_->resolveAutofillPrompt(static_cast<long>(promptId), action);
  return !showing();
}

// Looks up the frame that showed the notification. A click leaves the entry in place, so later
// actions still reach that frame. Any other action removes it. Empty or unknown ids, and a missing
// table, are ignored.
void VeltoWebView::notificationAction(const std::string& notificationId, const std::string& action) {
  auto& table = reports_.notificationFrames;
  if (notificationId.empty() || !table) return;
  auto it = table->find(notificationId);
  if (it == table->end()) return;
  // The frame name is copied before erase, because erase invalidates the iterator that holds it.
  std::string frame = it->second;
  if (action != "click") table->erase(it);  // the notification is finished
  callFrame(frame, "notification", velto::JSONText(Value::object({{"id", notificationId}, {"action", action}})));
}
