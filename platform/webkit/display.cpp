#include "platform/webkit/display.h"

#include <string_view>
#include <utility>

#include "base/log.h"
#include "platform/display/display.h"

namespace webkit {

std::optional<std::string> Display::open() {
  // The desktop's display is opened once for every service that needs it; web views only say
  // in their own words why they can't be shown.
  auto refused = display::open();
  if (!refused) return std::nullopt;
  std::string_view why = *refused;
  constexpr std::string_view kPrefix = "no display: ";
  if (why.starts_with(kPrefix)) why.remove_prefix(kPrefix.size());
  return "no display: WebKit pages can't be shown (" + std::string(why) + ")";
}

bool Display::isOpen() { return display::isOpen(); }

bool Display::openForPages() {
  if (isOpen()) return true;
  auto refused = open();
  if (!refused) return true;
  static bool said = false;
  if (!std::exchange(said, true)) velto::log::line("[webkit] ", *refused, velto::log::To::SystemLogAndStderr);
  return false;
}

}  // namespace webkit
