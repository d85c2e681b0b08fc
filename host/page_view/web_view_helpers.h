// Small helpers the engine page view's concerns share, and other subsystems use: readers of the
// page's dictionaries that never fail on a value of the wrong kind, origins, same-page tests, the
// UI root's coordinates, drop refusal, a test instance's context-menu capture, and the answer to a page script's greeting with the frames
// of a tab whose script announced itself (both in page_messages.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/view.h"
#include "platform/engine/tab.h"

namespace velto_web_view {

// A test instance's run of a context menu without showing it: writes `capture` (the menu as
// {"url", "link", "items"}) to "context-menu.json" in the data folder (0600), then takes the
// pick a test left beside it in "context-menu.json.pick" (read without following a link, then
// removed): its tab-separated fields, none without a pick.
std::vector<std::string> ExchangeMenuCapture(const std::string& dataDirectory, const velto::Value& capture);

// The truth value of a boolean or a number; false when missing or of another kind.
bool Flag(const velto::Value& dictionary, std::string_view key);
// The finite number under the key; none for missing, infinite or not-a-number values.
std::optional<double> Finite(const velto::Value& dictionary, std::string_view key);
// The member when it is text, cut to at most `limit` UTF-16 units where the composed character
// sequence holding unit `limit` begins; none when missing or not text.
std::optional<std::string> Text(const velto::Value& dictionary, std::string_view key, size_t limit);
// The same cut on a text.
std::string CutText(const std::string& text, size_t limit);
// UTF-16 length of UTF-8 text.
size_t Utf16Length(std::string_view text);
// Equal once each is cut before its first "#"; false when either is missing.
bool SamePage(const std::optional<std::string>& a, const std::optional<std::string>& b);
// The engine's origin of a URL; none when it gives an empty one.
std::optional<std::string> OriginOf(const std::string& url);
// None for an empty text or "null".
std::optional<std::string> VerifiedOrigin(const std::string& origin);
// A window point in the UI root's coordinates, origin at the top left (the root here is the
// window's content view).
appkit::NSPoint RootPointFromWindow(const appkit::WindowRef& window, appkit::NSPoint point);
// Root points per point of the view; 1 without a root or for a width that isn't positive.
double RootPointsPerLocalPoint(const appkit::NSView& view);
// Refuses (accept false) or restores drops on the view and all its descendants, keeping each
// view's own types aside while refused.
void AcceptDrops(const appkit::ViewRef& view, bool accept);
// Starts the hide-element frame click whenever "Hide Element…" of the engine's shown page menu
// (an item whose action is "itemSelected:") is chosen; observed once, when the class is loaded.
void ObserveHideElementMenuItem();

// Answers the page script's greeting of a frame of the tab with its "config": at once, or once
// the profile's site settings for the site's origin came (the tab held weakly).
void AnswerHello(const engine::TabRef& tab, const std::string& profile, const std::string& frame, bool main,
                 const std::optional<std::string>& origin);
// The frames of the tab whose script announced itself, oldest first.
std::vector<std::string> ScriptFramesOf(const engine::TabRef& tab);

}  // namespace velto_web_view
