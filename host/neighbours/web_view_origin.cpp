/*
 * Passes an address to the engine tab's origin computation and turns an empty origin into no
 * value.
 */
#include "host/neighbours/web_view_origin.h"

#include "platform/engine/tab.h"

namespace velto_web_view {

std::optional<std::string> OriginOf(const std::string& url) {
  std::string origin = engine::ZozuvIzirTab::originForURL(url);
  if (origin.empty()) return std::nullopt;
  return origin;
}

}  // namespace velto_web_view
