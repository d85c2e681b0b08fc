// What page presses and page messages need of first-paint holds, which aren't built yet: ending
// a page view's hold for a reason (0: the page script reported its first paint, 1: the same with
// the page loaded, 2: the user pressed into the page). Until the holds exist the call goes to its
// slot, and an empty slot does nothing.
#pragma once

#include <functional>

class VeltoWebView;

namespace velto_web_view {

inline constexpr int kShowHeldPagePainted = 0;
inline constexpr int kShowHeldPageLoaded = 1;
inline constexpr int kShowHeldPagePressed = 2;

std::function<void(VeltoWebView&, int reason)>& ShowHeldPageSlot();
void ShowHeldPage(VeltoWebView& view, int reason);

}  // namespace velto_web_view
