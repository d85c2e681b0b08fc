/*
 * Puts the preview back to a blank state for tests: cancels, clears the panel and gives both
 * layers fresh instances.
 */
#include "shell/views/drag_preview.h"

void DragPreview::resetForTesting() {
  cancel();
  panel_ = nullptr;
  rim_ = std::make_shared<appkit::CALayer>();
  picture_ = std::make_shared<appkit::CALayer>();
}
