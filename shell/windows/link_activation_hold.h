// The window server's list as the link activation order reads it, and the window under the
// pointer: the first window there that is neither the window server's own nor at or above the
// dragging level, looked up in the list (read once more when a window is missing from it).
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/appkit/window_server.h"

namespace LinkActivationHold {

struct Listed {
  long number = 0;
  long owner = 0;
  long layer = 0;
  bool windowServer = false;  // owned by the window server itself
  bool operator==(const Listed&) const = default;
};

// The entries with a window number, front to back.
std::vector<Listed> listed(const std::vector<appkit::WindowInfo>& frontToBack);
// The dragging windows' level: a window at or above it is an overlay, never the one clicked.
long overlayLayer();

using Refresh = std::function<std::vector<Listed>()>;
using ClickedBelow = std::function<long(long)>;
// The hit, if any, and the list it ended with (refreshed at most once).
std::pair<std::optional<Listed>, std::vector<Listed>> resolve(std::vector<Listed> frontToBack, const Refresh& refresh,
                                                              const ClickedBelow& clickedBelow);

}  // namespace LinkActivationHold
