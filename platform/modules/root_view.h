// The root view of one UI surface, the view a window shows the UI in ("RCTRootView"): it names
// the UI component it runs ("main") with its app properties ({"windowId": ...}) and holds the
// UI's content view ("RCTRootContentView"), which carries the root tag and the UI's top-level
// views and always fills the root view. Made by the root-view factory; the UI manager mounts
// into it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/modules/react_view.h"
#include "platform/modules/touch_handler.h"

namespace modules {

class RootContentView : public ReactView {
 public:
  static runtime::Class& runtimeClass();
  RootContentView();
};

class RootView : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  // Keys "moduleName", "appProperties" and "reactTag" answer key-value access.
  static std::shared_ptr<RootView> make(std::string moduleName, velto::Value::Object appProperties,
                                        appkit::NSRect frame = {});
  RootView(std::string moduleName, velto::Value::Object appProperties);

  const std::string& moduleName() const { return moduleName_; }
  const velto::Value::Object& appProperties() const { return appProperties_; }
  // 0 until the UI manager registers the root view.
  int64_t reactTag() const { return contentView_->reactTag(); }
  const std::shared_ptr<RootContentView>& contentView() const { return contentView_; }
  // The touch handler on the content view, attached when the root is made.
  const std::shared_ptr<TouchHandler>& touchHandler() const { return touchHandler_; }
  // Keeps the content view at the root view's bounds (there are no autoresizing masks here, so
  // a resize goes through this).
  void layoutContent();
  // The colour drawn behind the UI; none by default. Key "backgroundColor" (a colour value or
  // null) and "setBackgroundColor:" reach it at run time.
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColorValue(const velto::Value& value);

 private:
  std::optional<Color> backgroundColor_;
  std::string moduleName_;
  velto::Value::Object appProperties_;
  std::shared_ptr<RootContentView> contentView_;
  std::shared_ptr<TouchHandler> touchHandler_;
};

}  // namespace modules
