// The scroller class's style: the class method preferredScrollerStyle answers the style scroll views
// take, the system's preference (legacy: the desktop here shows full scroll bars), so code that
// forces overlay scroll bars replaces it and posts "NSPreferredScrollerStyleDidChangeNotification"
// on the default notification centre. The stand-in's scroll views keep the style they were given;
// none follows the preference or the notification.
#pragma once

#include "platform/runtime/class.h"
#include "platform/runtime/selector.h"

namespace appkit {

enum NSScrollerStyle : long { NSScrollerStyleLegacy = 0, NSScrollerStyleOverlay = 1 };
inline constexpr const char* NSPreferredScrollerStyleDidChangeNotification = "NSPreferredScrollerStyleDidChangeNotification";

namespace sel {
inline constexpr runtime::Selector<long()> preferredScrollerStyle{"preferredScrollerStyle"};
}  // namespace sel

class NSScroller {
 public:
  static runtime::Class& runtimeClass();
  static NSScrollerStyle preferredScrollerStyle();
};

}  // namespace appkit
