/*
 * Each of the six calls ignores its arguments and returns at once, so forwarding to them changes
 * no state and draws nothing.
 */
#include "shell/windows/neighbours/drag_preview.h"

namespace DragPreview {
void begin(const std::string&, const modules::Rect&, const modules::Point&) {}
void setPage(const std::vector<uint8_t>&, const modules::Rect&) {}
void update(const std::string&, const modules::Point&) {}
void setPlaceholder(const std::string&, const std::optional<std::string>&) {}
void cancel() {}
void end(const std::optional<std::string>&, const std::optional<modules::Rect>&) {}
}  // namespace DragPreview
