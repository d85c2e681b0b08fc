// The backdrop behind an early window's session picture, built before the UI runs from the
// backdrop saved with the session (the props of "VeltoWindowBackdrop" as a plain dictionary), so
// nothing flashes when the UI takes over. The launch code finds it by the runtime name
// "VeltoEarlyBackdrop" and its class method "make:".
#pragma once

#include <optional>

#include "base/value.h"
#include "effects/theme_gradient.h"
#include "platform/appkit/view.h"
#include "platform/runtime/class.h"
#include "platform/runtime/object.h"

namespace effects {

struct EarlyBackdrop {
  static constexpr runtime::Selector<runtime::Id(const velto::Value&)> kMake{"make:"};
  // A window backdrop view (plain look, "vibrancy" false) or a window treatment view; never none.
  static appkit::ViewRef make(const velto::Value& backdrop);
  static std::optional<ThemeGradient> theme(const velto::Value& backdrop);
  // Registers the class under its runtime name (once).
  static void registerClass();
};

}  // namespace effects
