// What page presses need of first-paint holds, which aren't built yet: ending a page view's hold
// for a reason (2: the user pressed into the page). Until the holds exist the call goes to its
// slot, and an empty slot does nothing.
#pragma once

#include <functional>

class VeltoWebView;

namespace velto_web_view {

inline constexpr int kShowHeldPagePressed = 2;

std::function<void(VeltoWebView&, int reason)>& ShowHeldPageSlot();
void ShowHeldPage(VeltoWebView& view, int reason);

}  // namespace velto_web_view
