// The UI's own view ("RCTView"): what the UI creates for its plain containers, and the base a
// module's view may derive from to behave as the UI's views do. It carries the UI's tag, native
// id, pointer-event rule, z-index, background colour and its ordered list of UI children; hit
// testing follows the pointer-event rule. Nothing is drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/view.h"
#include "platform/modules/color.h"

namespace modules {

// As the UI numbers them: "auto", "none", "box-none" (only the children take the pointer),
// "box-only" (only the view itself does).
enum class PointerEvents { unspecified = 0, none = 1, boxNone = 2, boxOnly = 3 };

class ReactView : public appkit::NSView {
 public:
  // Registered as "RCTView"; keys "reactTag", "nativeID", "pointerEvents" (the number above) and
  // "zIndex" answer key-value access.
  static runtime::Class& runtimeClass();
  explicit ReactView(runtime::Class& cls = runtimeClass());

  int64_t reactTag() const { return reactTag_; }
  const std::string& nativeID() const { return nativeID_; }
  void setNativeID(std::string id);
  PointerEvents pointerEvents() const { return pointerEvents_; }
  void setPointerEvents(PointerEvents value);
  double zIndex() const { return zIndex_; }
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);

  // The UI's children in the UI's order, and the same list by z-index (stable, lowest first),
  // which is the order they lie in as subviews.
  std::vector<appkit::ViewRef> reactSubviews() const;
  std::vector<appkit::ViewRef> reactZIndexSortedSubviews() const;

 private:
  friend class UIManager;
  int64_t reactTag_ = 0;
  std::string nativeID_;
  PointerEvents pointerEvents_ = PointerEvents::unspecified;
  double zIndex_ = 0;
  std::optional<Color> backgroundColor_;
  std::vector<std::weak_ptr<appkit::NSView>> reactSubviews_;
};

}  // namespace modules
