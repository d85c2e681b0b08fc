// The page-command concern of the engine page view: mute, zoom, find, printing and the engine's
// page commands, developer tools, script, a picture of the page, the history list, icons and
// images, and media control of the page's player; the tab's audio, zoom and find news become the
// UI's "media", "zoom" and "find" events.
#include <chrono>
#include <cmath>
#include <memory>

#include "base/json.h"
#include "base/url.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "host/velto_favicons.h"
#include "platform/appkit/window.h"
#include "platform/engine/tab_delegate.h"
#include "platform/foundation/dispatch.h"

namespace {

using velto::Value;
namespace tabsel = engine::tabsel;
using namespace std::chrono_literals;

VeltoWebView& viewOf(runtime::Object& self) { return static_cast<VeltoWebView&>(self); }

// Engine command numbers passed as they are to executeChromeCommand; the command test checks that
// each method sends its own number.
constexpr int32_t kPrint = 35003, kSavePage = 35004, kSystemPrint = 35007, kCaretBrowsing = 40260;
constexpr int32_t kDevToolsConsole = 40005, kDevToolsInspect = 40023, kDevToolsToggle = 40237;

// The lower-cased host, an IPv6 address in its brackets; empty for a URL without one.
std::string lowerHost(const std::string& url) {
  auto parts = velto::url::parse(url);
  return parts ? parts->host : std::string();
}

// Passes an object result through and turns anything else into nullopt, so the two download
// methods answer with either an object or nothing.
std::optional<Value::Object> objectOr(const Value& value) {
  if (value.isObject()) return value.asObject();
  return std::nullopt;
}

}  // namespace

// Registers the engine's tab callbacks on the view's class; each handler first drops news about
// any tab other than the one the view currently holds.
void VeltoWebView::defineCommandMethods(runtime::Class& c) {
  c.method(tabsel::tabDidChangeAudio, [](runtime::Object& self, const engine::TabRef& tab) {
    VeltoWebView& view = viewOf(self);
    if (tab != view.tab()) return;
    // The UI's mute holds even when the engine unmutes the page on its own.
    if (view.muted_ && !tab->muted()) tab->setMuted(true);
    // The report goes out whether or not a re-mute happened, so changes in audibility reach the UI
    // as well.
    view.emitMedia();
  });
  c.method(tabsel::tabDidChangeZoom, [](runtime::Object& self, const engine::TabRef& tab) {
    if (tab == viewOf(self).tab()) viewOf(self).emitZoom();
  });
  c.method(tabsel::didFindMatches,
           [](runtime::Object& self, const engine::TabRef& tab, int32_t count, int32_t active, bool final) {
             if (tab != viewOf(self).tab()) return;
             // Count and active index are widened to int64 for the payload; final passes through
             // unchanged.
             viewOf(self).emit("find", Value::Object{{"count", static_cast<int64_t>(count)},
                                                     {"active", static_cast<int64_t>(active)},
                                                     {"final", final}});
           });
}

void VeltoWebView::setMuted(bool muted) {
  // The flag is stored even with no tab, so emitMedia can still report it and the test shows a
  // later attached tab picking it up.
  muted_ = muted;
  if (tab_) tab_->setMuted(muted);
}

void VeltoWebView::emitMedia() {
  // Without a tab, playing is false and muted falls back to the stored flag rather than to any
  // engine state.
  emit("media", Value::Object{{"playing", tab_ ? tab_->audible() : false}, {"muted", tab_ ? tab_->muted() : muted_}});
}

void VeltoWebView::setZoomFactor(double factor) {
  if (tab_) tab_->setZoomFactor(factor);
}

void VeltoWebView::zoomStep(int64_t step) {
  if (!tab_) return;
  // The factor is compared before and after the step, so a step the engine refuses, such as one
  // past its largest level, emits nothing; tab_ is checked again in case the step left the view
  // without a tab.
  double before = tab_->zoomFactor();
  tab_->zoomStep(static_cast<long>(step));
  if (tab_ && std::abs(tab_->zoomFactor() - before) > 0.000001) emitZoomByUser(true);
}

void VeltoWebView::emitZoom() { emitZoomByUser(false); }

void VeltoWebView::emitZoomByUser(bool user) {
  // Without a tab the factor is taken as 1.0, which makes isDefault true and the host empty.
  double factor = tab_ ? tab_->zoomFactor() : 1.0;
  // Rounds to hundredths, so 0.335 becomes 33.5, then 34, then 0.34; isDefault allows a difference
  // below 0.001, so 1.0004 counts; a pinchScale of 0 is reported as 1.0.
  emit("zoom", Value::Object{{"zoom", std::round(factor * 100) / 100},
                             {"host", tab_ ? lowerHost(tab_->url()) : std::string()},
                             {"isDefault", std::abs(factor - 1) < 0.001},
                             {"pinchScale", reports_.pinchScale == 0 ? 1.0 : reports_.pinchScale},
                             {"user", user}});
}

// The third flag is accepted but not passed on; only the text and direction reach the engine.
void VeltoWebView::find(const std::string& text, bool forward, bool) {
  if (tab_) tab_->find(text, forward);
}

void VeltoWebView::stopFinding(bool) {
  if (tab_) tab_->stopFinding();
}

void VeltoWebView::print() { runChromeCommand(kPrint); }

void VeltoWebView::runChromeCommand(int32_t command) {
  if (tab_) tab_->executeChromeCommand(command);
}

// Only these three names send a command; any other name, "print" included, does nothing.
void VeltoWebView::runPageCommand(const std::string& command) {
  if (command == "savePage") runChromeCommand(kSavePage);
  if (command == "systemPrint") runChromeCommand(kSystemPrint);
  if (command == "caretBrowsing") runChromeCommand(kCaretBrowsing);
}

// Three panels map to engine commands and "network" opens its panel by name; any other name, or no
// panel at all, falls through to the plain developer tools.
void VeltoWebView::showDevTools(const std::optional<std::string>& panel) {
  if (!tab_) return;
  if (panel == "console") return runChromeCommand(kDevToolsConsole);
  if (panel == "inspect") return runChromeCommand(kDevToolsInspect);
  if (panel == "toggle") return runChromeCommand(kDevToolsToggle);
  if (panel == "network") return tab_->showDevToolsPanel("network");
  tab_->showDevTools();
}

void VeltoWebView::thawHiddenPage() {
  // Thaws only a hidden page that the UI has not frozen itself (frozen_); a visible page is left
  // alone.
  if (tab_ && !visible_ && !frozen_) tab_->setFrozen(false);
}

void VeltoWebView::executeJavaScript(const std::string& script) {
  // Script meant for the requested page never runs in the initial empty document.
  if (tab_ && !awaitsFirstDocument()) tab_->executeJavaScript(script, {});
}

void VeltoWebView::evaluate(const std::string& script, std::function<void(std::optional<std::string>)> completion) {
  // Answers nullopt at once, without calling the engine, when there is no tab or the first
  // document is still pending.
  if (!tab_ || awaitsFirstDocument()) return completion(std::nullopt);
  // A hidden page is thawed first so that it can run the script and answer.
  thawHiddenPage();
  tab_->evaluate(script, std::move(completion));
}

void VeltoWebView::navigationEntries(std::function<void(Value::Array)> completion) {
  Value entries = tab_ ? tab_->navigationEntries() : Value();
  // A missing tab or a non-array answer becomes an empty list; the completion runs before this
  // method returns.
  completion(entries.isArray() ? entries.asArray() : Value::Array{});
}

void VeltoWebView::capturePicture(double scale, std::function<void(std::optional<Value::Object>)> completion) {
  auto w = window();
  // Each unmet condition answers nullopt at once and issues no engine call.
  if (!tab_ || !w || isHiddenOrHasHiddenAncestor() || awaitsFirstDocument()) return completion(std::nullopt);
  // The bounds go to window coordinates, then both corners go to root coordinates; min and abs
  // give the origin and size whichever way the axes point.
  appkit::NSRect inWindow = convertRectToView(bounds(), nullptr);
  appkit::NSPoint a = velto_web_view::RootPointFromWindow(w, {inWindow.minX(), inWindow.minY()});
  appkit::NSPoint b = velto_web_view::RootPointFromWindow(w, {inWindow.maxX(), inWindow.maxY()});
  Value frame = Value::array({Value(std::min(a.x, b.x)), Value(std::min(a.y, b.y)), Value(std::abs(b.x - a.x)),
                              Value(std::abs(b.y - a.y))});
  // The engine's answer and the fallback race; whichever comes first completes, once.
  auto done = std::make_shared<std::function<void(std::optional<Value::Object>)>>(std::move(completion));
  // std::exchange empties the shared function before calling it, so whichever of the reply or the
  // timer comes second finds it null and returns.
  auto finish = [done](std::optional<Value::Object> result) {
    if (!*done) return;
    auto call = std::exchange(*done, nullptr);
    call(std::move(result));
  };
  // Quality is 55 below scale 0.5 and 75 from 0.5 up: 0.49 gives 55 and 0.5 gives 75.
  Value params = Value::Object{{"format", "jpeg"}, {"quality", int64_t{scale < 0.5 ? 55 : 75}}, {"optimizeForSpeed", true}};
  tab_->devToolsCall("Page.captureScreenshot", params, 1s,
                     [finish, frame](std::optional<Value> reply, std::optional<std::string>) {
                       // Only an object reply whose "data" is a string counts as a picture; the
                       // error text is ignored.
                       if (reply && reply->isObject() && (*reply)["data"].isString())
                         return finish(Value::Object{{"data", (*reply)["data"]}, {"frame", frame}});
                       finish(std::nullopt);
                     });
  // After one second the timer answers nullopt if the engine has not replied yet.
  dispatch::Queue::main().after(1s, [finish] { finish(std::nullopt); });
}

void VeltoWebView::downloadFavicon(const std::string& url, std::function<void(std::optional<Value::Object>)> completion) {
  VeltoFavicons::fetch(url, profile_, "", [completion = std::move(completion)](Value result) { completion(objectOr(result)); });
}

void VeltoWebView::downloadImage(const std::string& url, int64_t,
                                 std::function<void(std::optional<Value::Object>)> completion) {
  // Fetches through the same fetcher as downloadFavicon and returns the same object-or-nothing
  // result.
  VeltoFavicons::fetch(url, profile_, "", [completion = std::move(completion)](Value result) { completion(objectOr(result)); });
}

void VeltoWebView::mediaCommand(const std::string& action, double seconds) {
  if (!tab_) return;
  thawHiddenPage();
  // The frame is empty when nothing is playing or the player has no frame.
  std::string frame = nowPlaying_ && nowPlaying_->frame() ? *nowPlaying_->frame() : std::string();
  // Playback may only start from a frame the user just acted on.
  if (action == "play" || action == "toggle") tab_->grantUserActivationToFrame(frame);
  // The action and offset travel as JSON text to the chosen frame's "media" handler.
  tab_->callFrame(frame, "media", velto::JSONText(Value::Object{{"action", action}, {"seconds", seconds}}));
}
