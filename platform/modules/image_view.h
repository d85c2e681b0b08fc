// The UI framework's image view ("RCTUIImageView"): a UI view that shows an image and, as the
// platform's image views do, registers itself for dragged images and files when it is made, so
// it would take a drop. No image is drawn here, and the UI manager makes none yet.
#pragma once

#include <memory>

#include "platform/modules/react_view.h"

namespace modules {

class UIImageView : public ReactView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<UIImageView> make();
  UIImageView();
};

}  // namespace modules
