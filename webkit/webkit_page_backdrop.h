// The colour the UI chose for a WebKit tab, painted on its layer while it is visible.
#pragma once

#include <optional>

#include "platform/modules/color.h"

struct WebKitPageBackdrop {
  std::optional<modules::Color> color;
};
