// The check every "velto" page message passes before the tab acts on it: pages are the least
// trusted input there is, so each kind the page script sends is read field by field with its
// limits, and only what passes is kept (typed, cut to its length, finite numbers). Unknown kinds,
// frame ids that the script doesn't make, top-frame kinds from a subframe and bodies of the wrong
// shape are refused. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"

namespace WebKitPageMessages {

// Limits of what a message may carry.
inline constexpr size_t kFrameIdLength = 32;
inline constexpr size_t kStatusText = 8192;
inline constexpr size_t kSelectionText = 4000;
inline constexpr size_t kFaultReason = 64;
inline constexpr size_t kIconURLs = 32;
inline constexpr size_t kURLLength = 8192;
inline constexpr size_t kVerificationURL = 2048;
inline constexpr size_t kMediaText = 1024;
inline constexpr size_t kFieldText = 256;
inline constexpr size_t kLoginValue = 200;
inline constexpr size_t kHintState = 4096;
inline constexpr size_t kNotificationText = 4096;
inline constexpr size_t kMediaActions = 16;

struct Checked {
  velto::Value data;  // null when the kind carries none
};

// The message's data as the tab may use it, or none when it must be dropped. `mainFrame` is the
// stamped frame fact of the sender (our isolated script's, not the page's word).
std::optional<Checked> check(const std::string& kind, const velto::Value& data, const std::string& frame,
                             bool mainFrame);

// Every kind check() knows, in the order the page script's table lists them.
const std::vector<std::string>& kinds();

}  // namespace WebKitPageMessages
