// What the content blocker's API needs of its machinery beyond content_blocker.h.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/engine/profile.h"

namespace velto_content_blocker {

// Marks the personal profile settled and runs the waiters in arrival order.
void DefaultSettled();
// FollowDefault for one new profile, retried after 1, 2, 4, 8 and 16 s while it fails; only the
// first try reports to the completion.
void Inherit(const std::string& name, int attempt, std::function<void(std::optional<std::string> error)> completion);
// The next LoadContentBlocker waits this long before loading.
void SetDelayNextLoad(double milliseconds);

// The settings of the rule-set variant of the extension, left by an earlier installation.
// The tag every line the content blocker writes to the system log starts with.
inline constexpr const char* kLogTag = "[blocker] ";

inline constexpr const char* kLiteId = "bnjeokpoejhioagiokhkhmdogkhbnbki";
inline constexpr const char* kLiteReaderName = "ublock-lite-settings";
inline constexpr const char* kLiteMovedMarker = "uBlock Origin Lite settings moved";
// The marker's path in the profile folder; none when the folder is unknown.
std::optional<std::string> LiteMarker(const engine::ProfileRef& profile);
// Its storage folder is there and the marker isn't.
bool LiteSettingsPending(const engine::ProfileRef& profile);
void ReadLiteSettings(const std::string& name, const engine::ProfileRef& profile,
                      std::function<void(velto::Value record, std::optional<std::string> error)> completion);
// Reads and applies them when pending; the completion runs once whatever happened.
void MoveLiteSettings(const std::string& name, const engine::ProfileRef& profile, std::function<void()> completion);

}  // namespace velto_content_blocker
