// What the window module needs of the native views' drag preview until its panel is built: the
// calls it forwards, which show nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/modules/geometry.h"

namespace DragPreview {
void begin(const std::string& windowId, const modules::Rect& chip, const modules::Point& grab);
void setPage(const std::vector<uint8_t>& image, const modules::Rect& frame);
void update(const std::string& shape, const modules::Point& at);
void setPlaceholder(const std::string& title, const std::optional<std::string>& favicon);
void cancel();
void end(const std::optional<std::string>& windowId, const std::optional<modules::Rect>& fallback);
}  // namespace DragPreview
