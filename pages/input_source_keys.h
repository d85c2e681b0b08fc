// The two keys of Japanese keyboards that switch the input source (Eisu, 102, and Kana, 104):
// when they reach a view that isn't a text input client, they are handed straight to the text
// input context's key-binding handling, which the system may lack (then they go on as usual).
// Keys consumed for WebKit tabs are counted until the focus module takes the count.
#pragma once

#include <cstdint>
#include <set>

#include "platform/appkit/responder.h"

namespace pages::InputSourceKeys {

inline const std::set<uint16_t> keyCodes{102, 104};

// True when the key went to the input system and must go no further.
bool consume(const appkit::EventRef& event);
// consume(), and a consumed key is counted as one of a WebKit tab's (main thread).
bool consumeForWebKitTab(const appkit::EventRef& event);
// The keys counted since the last take, and the count starts again at 0 (any thread).
int64_t takeWebKitTabKeys();

}  // namespace pages::InputSourceKeys
