/*
 * Turns the window server's list into Listed entries. It finds the window really under the pointer
 * by stepping down through clickedBelow, past the window server's windows and overlays.
 */
#include "shell/windows/link_activation_hold.h"

#include <algorithm>
#include <set>

namespace LinkActivationHold {

std::vector<Listed> listed(const std::vector<appkit::WindowInfo>& frontToBack) {
  std::vector<Listed> out;
  for (const auto& info : frontToBack) {
    // Entries without a window number can't be matched and are dropped.
    if (info.number == 0) continue;
    out.push_back({info.number, info.ownerPID, info.layer, info.ownerName == "Window Server"});
  }
  return out;
}

long overlayLayer() {
  static const long level = 500;  // the dragging window level
  return level;
}

std::pair<std::optional<Listed>, std::vector<Listed>> resolve(std::vector<Listed> list, const Refresh& refresh,
                                                              const ClickedBelow& clickedBelow) {
  auto find = [&](long number) -> std::optional<Listed> {
    auto it = std::find_if(list.begin(), list.end(), [&](const Listed& l) { return l.number == number; });
    if (it == list.end()) return std::nullopt;
    return *it;
  };
  bool refreshed = false;
  std::set<long> seen;
  long number = clickedBelow(0);
  // Stops at a number below 1, meaning nothing further under the pointer, or at a number already
  // seen, which would loop.
  while (number >= 1 && seen.insert(number).second) {
    std::optional<Listed> record = find(number);
    if (!record) {
      // The list is read again only once; a second miss ends the search.
      if (refreshed) return {std::nullopt, list};
      list = refresh();
      refreshed = true;
      if (list.empty()) return {std::nullopt, list};
      record = find(number);
      if (!record) return {std::nullopt, list};
    }
    if (record->windowServer || record->layer >= overlayLayer()) {
      number = clickedBelow(number);
      continue;
    }
    return {record, list};
  }
  return {std::nullopt, list};
}

}  // namespace LinkActivationHold
