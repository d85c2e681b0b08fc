// A UI runtime with the adaptations installed, on the virtual-time main loop: a root view in a
// window, the UI's own views made through the UI manager, and the events they send as
// "tag event". Points are given in the root's coordinates (top left) and turned into the
// window's for appkit::testing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/appkit/scroll_view.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/run_loop.h"
#include "platform/modules/react_view.h"
#include "platform/modules/root_view.h"
#include "platform/modules/text_input.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime.h"
#include "uikit-adaptations/adaptations.h"
#include "uikit-adaptations/hover_engine_testing.h"

namespace uikit::testing {

class AdaptationsTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    appkit::testing::reset();
    InstallAdaptations();
    hover::testing::reset();
    runtime = std::make_unique<modules::UIRuntime>(std::vector<modules::ModuleClass>{});
    runtime->setViewEventSink([this](int64_t tag, const std::string& event, const velto::Value&) {
      events.push_back(std::to_string(tag) + " " + event);
    });
    runtime->start();
    window = appkit::NSWindow::make({{100, 100}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    root = modules::RootView::make("main", {}, window->contentView()->bounds());
    window->contentView()->addSubview(root);
    rootTag = runtime->uiManager().registerRootView(root);
    window->makeKeyAndOrderFront(nullptr);
    idle();
  }
  void TearDown() override {
    runtime.reset();
    window->close();
    window.reset();
    VirtualTimeTest::TearDown();
  }
  void idle() { foundation::RunLoop::main().runUntilIdle(); }
  void wait(double seconds) {
    foundation::RunLoop::main().advance(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    idle();
  }
  modules::UIManager& ui() { return runtime->uiManager(); }
  // A UI view of the framework's `name` under `parent` (0: the root) with its props, mounted.
  template <typename V = modules::ReactView>
  std::shared_ptr<V> mount(int64_t tag, const std::string& name, velto::Value::Object props, int64_t parent = 0) {
    EXPECT_TRUE(ui().createView(tag, name, rootTag, props)) << name;
    int64_t container = parent ? parent : rootTag;
    auto children = ui().childrenOf(container);
    children.push_back(tag);
    ui().setChildren(container, children);
    ui().performMounting();
    idle();
    return std::dynamic_pointer_cast<V>(ui().viewForReactTag(tag));
  }
  // A list scrolled in a plain scroll view: the UI view 2 (200 x 200) holds a 200-point scroll
  // view whose document is the UI view 3 (200 wide, `height` tall, with `listProps`), which holds
  // `count` rows of 100 points (tags from 10, with `rowProps`).
  struct ScrolledRows {
    std::shared_ptr<appkit::NSScrollView> scroll;
    std::shared_ptr<modules::ReactView> list;
    std::vector<std::shared_ptr<modules::ReactView>> rows;
  };
  ScrolledRows scrolledRows(double height, velto::Value::Object listProps, int count,
                            const velto::Value::Object& rowProps = {}) {
    ScrolledRows made;
    auto frame = make(2, 0, box(0, 0, 200, 200));
    made.scroll = appkit::NSScrollView::make({{0, 0}, {200, 200}});
    made.list = make(3, 2, box(0, 0, 200, height, std::move(listProps)));
    made.list->removeFromSuperview();
    made.scroll->setDocumentView(made.list);
    frame->addSubview(made.scroll);
    for (int i = 0; i < count; ++i) made.rows.push_back(make(10 + i, 3, box(0, i * 100.0, 200, 100, rowProps)));
    idle();
    return made;
  }
  void scrollBy(appkit::NSScrollView& scroll, double dy) {
    appkit::NSRect b = scroll.contentView()->bounds();
    b.origin.y += dy;
    scroll.contentView()->setBounds(b);
    idle();
  }
  // A field of the UI's kind (plain or secure) in the window at (10, 10), 200 x 24.
  std::shared_ptr<modules::UITextField> field(bool secure = false) {
    auto f = modules::UITextField::make(secure);
    f->setFrame({{10, 10}, {200, 24}});
    window->contentView()->addSubview(f);
    return f;
  }
  // Focuses the field and answers the editor it edits with.
  appkit::TextViewRef focus(const appkit::TextFieldRef& f) {
    window->makeFirstResponder(f);
    idle();
    return f->currentEditor();
  }
  // Every UI view under the root unmounted (and dropped).
  void unmountAll() {
    ui().setChildren(rootTag, {});
    ui().performMounting();
    idle();
  }
  // A plain UI view ("RCTView").
  std::shared_ptr<modules::ReactView> make(int64_t tag, int64_t parent, velto::Value::Object props) {
    return mount(tag, "RCTView", std::move(props), parent);
  }
  static velto::Value::Object box(double left, double top, double width, double height,
                                  velto::Value::Object more = {}) {
    velto::Value::Object props{{"left", left}, {"top", top}, {"width", width}, {"height", height}};
    for (auto& [k, v] : more) props[k] = v;
    return props;
  }
  // A point of the root (top-left coordinates) in the window.
  appkit::NSPoint inWindow(appkit::NSPoint p) const { return root->contentView()->convertPointToView(p, nullptr); }
  void movePointer(appkit::NSPoint p) {
    appkit::testing::movePointer(window, inWindow(p));
    idle();
  }
  // The view a click at a root point hits.
  appkit::ViewRef hitAt(appkit::NSPoint p) { return window->frameView()->hitTest(inWindow(p)); }
  std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

  std::unique_ptr<modules::UIRuntime> runtime;
  appkit::WindowRef window;
  std::shared_ptr<modules::RootView> root;
  int64_t rootTag = 0;
  std::vector<std::string> events;
};

}  // namespace uikit::testing
