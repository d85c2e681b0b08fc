/*
 * Forwards ShowHeldPage to a settable slot, allocated once and never deleted. While nothing is
 * stored in the slot, the call is dropped.
 */
#include "host/neighbours/first_paint_holds.h"

namespace velto_web_view {

std::function<void(VeltoWebView&, int)>& ShowHeldPageSlot() {
  static auto* slot = new std::function<void(VeltoWebView&, int)>();
  return *slot;
}

void ShowHeldPage(VeltoWebView& view, int reason) {
  if (ShowHeldPageSlot()) ShowHeldPageSlot()(view, reason);
}

}  // namespace velto_web_view
