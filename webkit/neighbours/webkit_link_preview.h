// The least of link preview that the WebKit tab's link policy reads: the modifier chosen for
// peeking links ("alt", "shift", "altShift", "altMeta"; any other value is peeking off), the split
// modifier ("alt" or "altShift") and whether a tab's links to other sites open as peeks. Link
// preview isn't built: peeking is off and splits take Option-Shift.
#pragma once

#include <string>

namespace WebKitLinkPreview {

inline std::string peekModifierInUse() { return "off"; }
inline std::string splitLinkModifierInUse() { return "altShift"; }
inline bool peeksLinksToOtherSitesInTab(const std::string&) { return false; }

}  // namespace WebKitLinkPreview
