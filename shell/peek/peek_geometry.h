// The geometry of one peek stage as the UI gives it: the stage's size, the page's own rectangle,
// the tab it lands in when promoted, where it rests inside the card, the card and the clicked
// link, with the page's corner radii and the full-screen flag. All rectangles are in the stage's
// top-down coordinates.
#pragma once

#include <optional>

#include "base/value.h"
#include "platform/appkit/geometry.h"

namespace peek {

struct PeekGeometry {
  appkit::NSSize stage;
  appkit::NSRect page, tab, rest, card, source;
  double restRadius = 0, tabTopRadius = 0, tabBottomRadius = 0;
  bool fullscreen = false;

  static PeekGeometry empty() { return {}; }
  // The geometry of a `geometry` prop: none when a required key is missing or mistyped, or when
  // the result isn't valid.
  static std::optional<PeekGeometry> from(const velto::Value& map);

  bool valid() const;
  bool samePlacement(const PeekGeometry& other) const;
  bool operator==(const PeekGeometry&) const = default;
};

}  // namespace peek
