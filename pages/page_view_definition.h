// The one definition of both engines' page views: the view event "onPageEvent", nineteen props
// applied straight to the page, forty-four functions on the main queue that each call one
// requirement of the page, and the host's start after every props update. A module declares it
// for its host class V (derived from PageTabHost):
//
//   d.view<ChromiumTabView>([](auto& v) { pages::PageViewDefinition::of(v); });
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "pages/page_tab_host.h"
#include "platform/modules/color.h"
#include "platform/modules/module_definition.h"
#include "platform/modules/promise.h"

namespace pages {

namespace PageViewDefinition {

// A number the page answers as an integer: truncated, NaN as 0, and clamped to 64 bits.
inline int64_t integerOf(double number) {
  // NaN is tested first because every comparison with NaN is false, so it would slip past both
  // clamps below and reach the cast, whose result is undefined for NaN.
  if (std::isnan(number)) return 0;
  // This literal rounds to 2^63 as a double, one more than the largest int64_t, so any number at
  // or above it cannot be cast; for example, 1e19 answers INT64_MAX.
  if (number >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  // -2^63 is exact as a double and is itself the smallest int64_t, so only values below it are
  // actually out of range; for example, -1e19 answers INT64_MIN.
  if (number <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // The cast truncates toward zero: 2.9 becomes 2 and -2.9 becomes -2.
  return static_cast<int64_t>(number);
}

template <typename V>
void of(modules::ViewBuilder<V>& v) {
  using velto::Value;
  using OptText = std::optional<std::string>;
  using Object = Value::Object;
  // Shared by every call whose page callback may have no record: an absent record resolves as null
  // and a present one as an object value. Each callback that uses it captures its own copy.
  auto orNull = [](const std::optional<Object>& record) { return record ? Value(*record) : Value(); };

  // The only event name the view declares; no other event name is registered here.
  v.events({"onPageEvent"});

  v.prop("pageEvents", [](V& h, std::optional<std::vector<std::string>> names) {
    // An absent prop becomes an empty set, so removing the prop stops every page event. Repeated
    // names in the list collapse to one entry.
    h.setPageEvents(names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>());
  });
  v.prop("url", [](V& h, OptText url) { h.page().setInitialURL(std::move(url)); });
  // Unlike url, adoptId and tabId, which pass absence through as nullopt, an absent profile
  // reaches the page as an empty string.
  v.prop("profile", [](V& h, OptText profile) { h.page().setProfile(profile.value_or("")); });
  v.prop("adoptId", [](V& h, OptText id) { h.page().setAdoptId(std::move(id)); });
  v.prop("tabId", [](V& h, OptText id) { h.page().setTransferKey(std::move(id)); });
  v.prop("standalone", [](V& h, std::optional<bool> b) { h.page().setStandalone(b.value_or(false)); });
  v.prop("temporary", [](V& h, std::optional<bool> b) { h.page().setTemporary(b.value_or(false)); });
  v.prop("temporarySource", [](V& h, OptText s) { h.page().setTemporarySource(std::move(s)); });
  v.prop("extensionHost", [](V& h, OptText s) { h.page().setExtensionHost(std::move(s)); });
  // visible and selected default to true when absent, while every other boolean prop here defaults
  // to false. Dropping either prop therefore shows or selects the page rather than hiding it.
  v.prop("visible", [](V& h, std::optional<bool> b) { h.page().setVisible(b.value_or(true)); });
  v.prop("selected", [](V& h, std::optional<bool> b) { h.page().setSelected(b.value_or(true)); });
  v.prop("warm", [](V& h, std::optional<bool> b) { h.page().setWarm(b.value_or(false)); });
  v.prop("neighbour", [](V& h, std::optional<bool> b) { h.page().setNeighbour(b.value_or(false)); });
  // Both colour props pass the optional through unchanged, so the page itself sees whether a
  // colour was given.
  v.prop("pageBackgroundColor",
         [](V& h, std::optional<modules::Color> c) { h.page().setPageBackgroundColor(c); });
  v.prop("pageColor", [](V& h, OptText c) { h.page().setPageColor(std::move(c)); });
  v.prop("contentsBackgroundColor",
         [](V& h, std::optional<modules::Color> c) { h.page().setContentsBackgroundColor(c); });
  v.prop("shownUrl", [](V& h, OptText url) { h.page().setShownURL(std::move(url)); });
  v.prop("autoPictureInPicture", [](V& h, std::optional<bool> b) { h.page().setAutoPictureInPicture(b.value_or(false)); });
  v.prop("pageMenuItems", [](V& h, std::optional<std::vector<std::map<std::string, std::string>>> items) {
    // An absent list reaches the page as an empty list, never as absence.
    h.page().setPageMenuItems(items.value_or(std::vector<std::map<std::string, std::string>>()));
  });

  v.asyncFunction("loadUrl", [](V& h, std::string url, std::optional<bool> user) {
    // A missing user flag is treated as false.
    h.page().loadURL(url, user.value_or(false));
  });
  v.asyncFunction("goBack", [](V& h) { h.page().goBack(); });
  v.asyncFunction("goForward", [](V& h) { h.page().goForward(); });
  v.asyncFunction("goToOffset", [](V& h, int64_t offset) { h.page().goToHistoryOffset(offset); });
  v.asyncFunction("reload", [](V& h) { h.page().reload(); });
  v.asyncFunction("forceReload", [](V& h) { h.page().reloadIgnoringCache(); });
  v.asyncFunction("stopLoading", [](V& h) { h.page().stopLoading(); });
  v.asyncFunction("focus", [](V& h) { h.page().focusPage(); });
  // This call and the others below that return hand the page's result back directly; calls with no
  // return give nothing back.
  v.asyncFunction("focusIfUnfocused", [](V& h) { return h.page().focusPageIfUnfocused(); });
  v.asyncFunction("setMuted", [](V& h, bool muted) { h.page().setMuted(muted); });
  v.asyncFunction("zoomStep", [](V& h, int64_t step) { h.page().zoomStep(step); });
  v.asyncFunction("find", [](V& h, std::string text, bool forward, bool findNext) {
    h.page().find(text, forward, findNext);
  });
  v.asyncFunction("stopFinding", [](V& h, bool keep) { h.page().stopFinding(keep); });
  v.asyncFunction("print", [](V& h) { h.page().print(); });
  v.asyncFunction("runPageCommand", [](V& h, std::string command) { h.page().runPageCommand(command); });
  v.asyncFunction("showDevTools", [](V& h, OptText panel) { h.page().showDevTools(panel); });
  v.asyncFunction("executeJavaScript", [](V& h, std::string script) { h.page().executeJavaScript(script); });
  v.asyncFunction("evaluate", [](V& h, std::string script, modules::Promise p) {
    // The promise is copied into the page's callback, so the call stays pending until the page
    // answers. An absent result resolves as null.
    h.page().evaluate(script, [p](OptText result) { p.resolve(result ? Value(*result) : Value()); });
  });
  v.asyncFunction("navigationEntries", [](V& h, modules::Promise p) {
    h.page().navigationEntries([p](Value::Array entries) { p.resolve(Value(std::move(entries))); });
  });
  v.asyncFunction("capturePicture", [orNull](V& h, double scale, modules::Promise p) {
    // The scale reaches the page exactly as given. A missing picture resolves as null through
    // orNull.
    h.page().capturePicture(scale, [p, orNull](std::optional<Object> picture) { p.resolve(orNull(picture)); });
  });
  v.asyncFunction("downloadFavicon", [orNull](V& h, std::string url, modules::Promise p) {
    h.page().downloadFavicon(url, [p, orNull](std::optional<Object> icon) { p.resolve(orNull(icon)); });
  });
  v.asyncFunction("downloadImage", [orNull](V& h, std::string url, int64_t maxPixels, modules::Promise p) {
    h.page().downloadImage(url, maxPixels, [p, orNull](std::optional<Object> image) { p.resolve(orNull(image)); });
  });
  v.asyncFunction("mediaCommand", [](V& h, std::string action, std::optional<double> seconds) {
    // A missing seconds value reaches the page as 0.
    h.page().mediaCommand(action, seconds.value_or(0));
  });
  v.asyncFunction("requestPictureInPicture",
                  [](V& h, std::optional<double> clickAt, std::optional<int64_t> control, modules::Promise p) {
                    // A missing click position or control is passed as 0. The promise resolves
                    // with the page's boolean.
                    h.page().requestPictureInPicture(clickAt.value_or(0), control.value_or(0),
                                                     [p](bool opened) { p.resolve(opened); });
                  });
  v.asyncFunction("takeControlPress", [](V& h, std::optional<double> clickAt, std::optional<int64_t> control) {
    return h.page().takeControlPress(clickAt.value_or(0), control.value_or(0));
  });
  v.asyncFunction("exitPictureInPicture", [](V& h) { h.page().exitPictureInPicture(); });
  v.asyncFunction("armElementPick", [](V& h) { return h.page().armElementPick(); });
  v.asyncFunction("takeElementPick", [](V& h, double token) { return h.page().takeElementPick(token); });
  v.asyncFunction("getSecurityInfo", [](V& h, modules::Promise p) {
    h.page().securityInfo([p](Object info) { p.resolve(Value(std::move(info))); });
  });
  v.asyncFunction("pageCookies", [](V& h, std::vector<std::string> urls, modules::Promise p) {
    h.page().pageCookies(urls, [p](std::optional<Value::Array> cookies) {
      // Absent cookies resolve as an empty array rather than null, unlike the orNull calls above.
      p.resolve(Value(cookies.value_or(Value::Array())));
    });
  });
  v.asyncFunction("siteData", [orNull](V& h, Object request, modules::Promise p) {
    h.page().siteData(request, [p, orNull](std::optional<Object> answer) { p.resolve(orNull(answer)); });
  });
  v.asyncFunction("openBlockedPopup", [](V& h, std::string url, std::optional<bool> always) {
    h.page().openBlockedPopup(url, always.value_or(false));
  });
  v.asyncFunction("clearSiteData", [](V& h, modules::Promise p) {
    h.page().clearSiteData([p](std::optional<Value> value, std::optional<std::string> error) {
      // The error is checked first, so a callback carrying both an error and a value rejects. With
      // neither, the call resolves as null.
      if (error) {
        p.reject("ERR_ENGINE", *error);
        return;
      }
      p.resolve(value.value_or(Value()));
    });
  });
  v.asyncFunction("resolvePasswordPrompt", [](V& h, std::string answer, OptText username, OptText password) {
    h.page().resolvePasswordPrompt(answer, username, password);
  });
  v.asyncFunction("resolveAutofillPrompt", [](V& h, int64_t id, std::string action) {
    h.page().resolveAutofillPrompt(id, action);
  });
  v.asyncFunction("answerAutofillPrompt", [](V& h, int64_t id, std::string action) {
    return h.page().answerAutofillPrompt(id, action);
  });
  v.asyncFunction("executeExtensionAction", [](V& h, std::string id) {
    OptText answer = h.page().executeExtensionAction(id);
    // An absent answer becomes null, because the call must return a single value type.
    return answer ? Value(*answer) : Value();
  });
  v.asyncFunction("resolveDisplayMedia", [](V& h, std::string id, OptText source, bool audio) {
    h.page().resolveDisplayMedia(id, source, audio);
  });
  v.asyncFunction("mediaCaptureSourceId", [](V& h) {
    OptText source = h.page().mediaCaptureSourceId();
    return source ? Value(*source) : Value();
  });
  v.asyncFunction("notificationAction", [](V& h, std::string id, std::string action) {
    h.page().notificationAction(id, action);
  });
  v.asyncFunction("resolveUnresponsive", [](V& h, bool terminate) { h.page().resolveUnresponsive(terminate); });
  // A missing unload flag is treated as false, and the page's answer is returned as is.
  v.asyncFunction("discard", [](V& h, std::optional<bool> unload) { return h.page().discard(unload.value_or(false)); });
  v.asyncFunction("sleepIfHidden", [](V& h, double seconds) {
    std::vector<int64_t> numbers;
    // Each number the page gives passes through integerOf; for example, [1.7, NaN, 1e20] becomes
    // [1, 0, INT64_MAX].
    for (double n : h.page().sleepIfHidden(seconds)) numbers.push_back(integerOf(n));
    return numbers;
  });
  v.asyncFunction("setFrozen", [](V& h, bool frozen) { h.page().setFrozen(frozen); });

  // Registered once, after every prop and function, so the host gets one call per props update in
  // addition to the individual setters above.
  v.onViewDidUpdateProps([](V& h) { h.propsDidUpdate(); });
}

}  // namespace PageViewDefinition

}  // namespace pages
