// Field providers outside the browser for login and one-time-code fields: the UI's settings per
// profile under a generation that protects every later request against outdated settings, the
// per-page state (focused field kind, the focus query in flight, offered verification codes, a
// navigation count), the system password panel, and one-time-password setup links offered to the
// app that handles them. This system has no password panel: availability answers false for both
// engines and every request that passes the settings and focus tests answers "unavailable".
// Shared by both page engines; a page's owner is its engine tab.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/view.h"

namespace velto_field_providers {

using Owner = std::shared_ptr<void>;
using Completion = std::function<void(velto::Value)>;

// Applies the UI's settings; false (and nothing changes) for a generation that isn't finite, an
// empty session, or an older generation of the same session.
bool SetFieldProviders(const velto::Value& entries, double generation, const std::string& session);
// The entry of a profile (a private profile uses its regular one's), or none.
std::optional<velto::Value> FieldProviderFor(const std::string& profile);
// That entry as JSON text, or "false".
std::string FieldProviderJSON(const std::string& profile);
double Generation();
// {"chromium": false, "webkit": false}: no system password panel here.
velto::Value SystemPanelAvailability();

// A page's focus report: ignored for another generation, a sequence below 1 or not above the last.
void NoteFieldFocus(const std::optional<std::string>& field, double sequence, double generation,
                    const std::optional<std::string>& query, const Owner& owner);
// The menu path: asks the page (through `ask`, with a query id) which field has focus, then opens
// the panel; the page has 0.2 s to answer.
void QuerySystemPanel(const appkit::ViewRef& view, const Owner& owner, const std::string& profile, double generation,
                      std::function<void(const std::string&)> ask, Completion completion);
// Opens the panel for the focused field; `field` is the badge's field kind, none from the menu.
void RequestSystemPanel(const appkit::ViewRef& view, const Owner& owner, const std::string& profile,
                        const std::optional<std::string>& field, double generation, Completion completion);
// The page navigated.
void ResetFieldProviderPage(const Owner& owner);
// {"label", "side"} for a hint label of lower-case letters, digits and inner hyphens (1 to 63)
// and a side "above" or "below"; none otherwise.
std::optional<std::string> FieldProviderHintJSON(const velto::Value& label, const velto::Value& side);

// The display name of the app that opens one-time-password links, or none.
std::optional<std::string> OtpauthHandlerName();
// Offers a setup link of a frame: {"token", "app"}, or none when any test fails.
std::optional<velto::Value> OfferVerificationCode(const std::string& link, const Owner& owner,
                                                  const std::optional<std::string>& frame, const std::string& profile,
                                                  double generation);
// Opens the link of a token in its handler app once the page, frame, settings and handler are
// still those of the offer; the token works once.
void RedeemVerificationCode(const std::string& token, const Owner& owner, const std::string& profile, double generation,
                            std::function<bool(const std::string&)> frameAlive, Completion completion);
// Forgets the page's offered codes of one frame, or all of them.
void DropVerificationCodesOf(const Owner& owner, const std::optional<std::string>& frame);

namespace testing {
void reset();
// The page's state ({"navigation", "tokens", "focus"...}), or null when it has none.
velto::Value pageState(const Owner& owner);
}  // namespace testing

}  // namespace velto_field_providers
