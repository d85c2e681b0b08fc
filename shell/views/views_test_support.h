// A UI runtime over every native view module, on the virtual-time main loop, with a window to
// mount views into and the view events they send, as "tag event {json with sorted keys}".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/ui_runtime.h"
#include "shell/views/view_modules.h"

namespace views::testing {

// Each test gets a fresh appkit::testing state, a runtime over the eighteen modules listed below,
// a key window of 400 × 300, and a log of every view event sent.
class ViewsTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // The reset comes before the runtime and the window are made, so both belong to the fresh
    // application.
    appkit::testing::reset();
    runtime = std::make_unique<modules::UIRuntime>(std::vector<modules::ModuleClass>{
        modules::ModuleClass::of<ActivitySpinnerModule>("ActivitySpinnerModule"),
        modules::ModuleClass::of<BreatheModule>("BreatheModule"),
        modules::ModuleClass::of<ContextMenuAreaModule>("ContextMenuAreaModule"),
        modules::ModuleClass::of<FileDragModule>("FileDragModule"),
        modules::ModuleClass::of<FileDropModule>("FileDropModule"),
        modules::ModuleClass::of<FadeLabelModule>("FadeLabelModule"),
        modules::ModuleClass::of<EdgeFadeMaskModule>("EdgeFadeMaskModule"),
        modules::ModuleClass::of<SymbolModule>("SymbolModule"),
        modules::ModuleClass::of<FolderIconModule>("FolderIconModule"),
        modules::ModuleClass::of<SurfaceModule>("SurfaceModule"),
        modules::ModuleClass::of<GlassEffectModule>("GlassEffectModule"),
        modules::ModuleClass::of<GlassGroupModule>("GlassGroupModule"),
        modules::ModuleClass::of<PopoverBubbleModule>("PopoverBubbleModule"),
        modules::ModuleClass::of<VisualEffectModule>("VisualEffectModule"),
        modules::ModuleClass::of<MagnifyAreaModule>("MagnifyAreaModule"),
        modules::ModuleClass::of<OutsidePressAreaModule>("OutsidePressAreaModule"),
        modules::ModuleClass::of<WheelAreaModule>("WheelAreaModule"),
        modules::ModuleClass::of<WindowProfileModule>("WindowProfileModule"),
    });
    // Each event is logged as the tag, the event name and its body as JSON with sorted keys, so
    // the same body always prints the same way.
    runtime->setViewEventSink([this](int64_t tag, const std::string& event, const velto::Value& body) {
      events.push_back(std::to_string(tag) + " " + event + " " + velto::JSONText(body, {.sortedKeys = true}));
    });
    // The runtime is started before any view is created.
    runtime->start();
    window = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    // The window is made key and front-most before any test mounts into it.
    window->makeKeyAndOrderFront(nullptr);
  }
  void TearDown() override {
    // The runtime and its views go first; the window is closed only after them.
    runtime.reset();
    window->close();
    window.reset();
    VirtualTimeTest::TearDown();
  }
  // Makes the module's view with the tag, sets its props, and places it at the frame of the
  // window's content view (none: outside any window).
  template <typename V>
  std::shared_ptr<V> mount(const std::string& module, int64_t tag, appkit::NSRect frame,
                           const velto::Value::Object& props = {}, bool inWindow = true) {
    // A failed create is recorded without stopping the test, and a view of another type makes
    // mount return null.
    EXPECT_TRUE(runtime->createView(module, tag));
    auto view = std::dynamic_pointer_cast<V>(runtime->view(tag));
    if (!view) return nullptr;
    // The frame is set before the props, so the props reach a view that already has its size.
    view->setFrame(frame);
    if (!props.empty()) runtime->updateProps(tag, props);
    // The view joins the window last, after its props, so window-only work such as starting
    // animations sees them.
    if (inWindow) window->contentView()->addSubview(view);
    return view;
  }
  // Gives back the events logged so far and leaves the log empty.
  std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

  std::unique_ptr<modules::UIRuntime> runtime;
  appkit::WindowRef window;
  std::vector<std::string> events;
};

}  // namespace views::testing
