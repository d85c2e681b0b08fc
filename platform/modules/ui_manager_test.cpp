/*
 * Drives UIManager through a started UIRuntime that knows two module classes: one whose view is a
 * platform view and records each move between windows, and one whose view is not a platform view.
 * Each test starts with a fresh runtime, a 200 by 100 root view registered as the first root, and
 * a view-event sink that records events as "tag event n". The tests apply the UI's operations
 * (createView, setChildren, manageChildren, updateView) and check frames, subview order, hit
 * testing, observers, notifications, reloads and the JavaScript-thread queue. Layout happens only
 * when a test calls performMounting or layoutRoot, or runs the virtual loop after setNeedsLayout.
 */
#include "platform/modules/ui_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/layout_config.h"
#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_runtime.h"
#include "platform/modules/view.h"

namespace modules {
namespace {

using velto::Value;

// The runtime-class method below is a capture-less lambda, so the moves it records go to this
// global; SetUp clears it so no test sees an earlier test's moves.
std::vector<std::string> moves;

// A module view that notes every move between windows.
class SwatchView : public ReactView, public View {
 public:
  // Builds the runtime class once, on first use, as a subclass of ReactView's class. Its
  // viewDidMoveToWindow hook records "in" when the view now has a window and "out" when it has
  // none.
  static runtime::Class& runtimeClass() {
    static runtime::Class& cls = []() -> runtime::Class& {
      runtime::Class& c = runtime::Class::named("TestSwatchView", &ReactView::runtimeClass());
      c.method(appkit::sel::viewDidMoveToWindow, [](runtime::Object& o) {
        // The cast holds because the only objects built with this class are SwatchViews, through
        // the constructor below.
        moves.push_back(static_cast<SwatchView&>(o).window() ? "in" : "out");
      });
      return c;
    }();
    return cls;
  }
  // ReactView gets this class so that its viewDidMoveToWindow hook runs; View keeps the app
  // context that the module passes in.
  explicit SwatchView(std::shared_ptr<AppContext> context) : ReactView(runtimeClass()), View(std::move(context)) {}
  // Set by the "color" prop; it stays empty until a color prop arrives.
  std::optional<Color> color;
};

// A module view that is no platform view.
class BareView : public View {
 public:
  using View::View;
};

// Offers the "VeltoSwatch" view with a "color" prop and an "onPick" event; createView makes a
// SwatchView when given that name.
class SwatchModule : public Module {
 public:
  ModuleDefinition definition() override {
    ModuleDefinition d;
    d.name("VeltoSwatch").view<SwatchView>([](ViewBuilder<SwatchView>& v) {
      v.prop("color", [](SwatchView& view, std::optional<Color> c) { view.color = c; });
      v.events({"onPick"});
    });
    return d;
  }
};

// Offers "VeltoBare", whose view is not a platform view, so createView refuses that name.
class BareModule : public Module {
 public:
  ModuleDefinition definition() override {
    ModuleDefinition d;
    d.name("VeltoBare").view<BareView>([](ViewBuilder<BareView>&) {});
    return d;
  }
};

class CountingObserver : public UIManagerObserver {
 public:
  void uiManagerWillPerformMounting(UIManager&) override { ++will; }
  // Tag 1 is the root that SetUp registers first, so this records how many children the root had
  // when each mounting pass ended.
  void uiManagerDidPerformMounting(UIManager& ui) override { didSawChildren.push_back(ui.childrenOf(1).size()); }
  int will = 0;
  std::vector<size_t> didSawChildren;
};

class UIManagerTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    moves.clear();
    runtime.start();
    // The 200 by 100 size is the base that the percentages and filled sides in the layout tests
    // measure against.
    root = RootView::make("main", {{"windowId", "w1"}}, appkit::NSRect::make(0, 0, 200, 100));
    rootTag = ui().registerRootView(root);
    runtime.setViewEventSink([this](int64_t tag, const std::string& event, const Value& body) {
      events.push_back(std::to_string(tag) + " " + event + " " + body["n"].asString());
    });
  }
  void TearDown() override {
    runtime.stop();
    VirtualTimeTest::TearDown();
  }
  UIManager& ui() { return runtime.uiManager(); }
  // Callers ask only for tags that have a view, because the result is dereferenced without a
  // check.
  appkit::NSRect frameOf(int64_t tag) { return ui().viewForReactTag(tag)->frame(); }
  // One container (tag 2) in the root, then `children` views in it.
  void mountContainer(const Value::Object& props = {}) {
    // The container has no layout props, so it fills the root.
    ASSERT_TRUE(ui().createView(2, UIManager::kViewName, rootTag, props));
    ui().setChildren(rootTag, {2});
  }

  // Every test's runtime knows both module classes, so "VeltoSwatch" and "VeltoBare" both resolve
  // to modules.
  UIRuntime runtime{{ModuleClass::of<SwatchModule>("SwatchModule"), ModuleClass::of<BareModule>("BareModule")}};
  std::shared_ptr<RootView> root;
  int64_t rootTag = 0;
  std::vector<std::string> events;
};

TEST_F(UIManagerTest, AMountedModuleViewEntersItsWindowSendsEventsAndLeavesWhenRemoved) {
  auto window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 200, 100), appkit::NSWindowStyleMask::titled);
  // The root is the window's content view, so a view mounted into the root lands in this window.
  window->setContentView(root);
  EXPECT_EQ(rootTag, 1);
  EXPECT_EQ(ui().registerRootView(root), 1);  // a root keeps its tag
  // A second root gets 11, because root tags step by ten.
  EXPECT_EQ(ui().registerRootView(RootView::make("main", {})), 11);

  ASSERT_TRUE(ui().createView(3, "VeltoSwatch", rootTag, {{"color", "#00ff00"}, {"nativeID", "tab-switch:k1"}}));
  ui().setChildren(rootTag, {3});
  ui().performMounting();
  auto swatch = std::dynamic_pointer_cast<SwatchView>(runtime.view(3));
  ASSERT_TRUE(swatch);
  EXPECT_EQ(swatch->window(), window);
  EXPECT_EQ(moves, std::vector<std::string>{"in"});
  EXPECT_EQ(swatch->color, (Color{0, 1, 0, 1}));
  // nativeID is not declared as a prop, yet its value is still readable from the view by key.
  EXPECT_EQ(swatch->valueForKey("nativeID"), Value("tab-switch:k1"));
  EXPECT_EQ(swatch->superview(), root->contentView());

  swatch->dispatchEvent("onPick", Value::object({{"n", "one"}}));
  // Removes child index 0, the swatch: the view is deleted, leaves the window and logs "out", and
  // the later "two" event never reaches the sink.
  ui().manageChildren(rootTag, {}, {}, {}, {}, {0});
  swatch->dispatchEvent("onPick", Value::object({{"n", "two"}}));
  EXPECT_EQ(events, std::vector<std::string>{"3 onPick one"});
  EXPECT_EQ(moves, (std::vector<std::string>{"in", "out"}));
  EXPECT_FALSE(runtime.view(3));
  EXPECT_FALSE(ui().viewForReactTag(3));
  EXPECT_FALSE(swatch->window());
}

TEST_F(UIManagerTest, FramesFollowTheLayoutPropsInTheParent) {
  struct Case {
    Value::Object props;
    appkit::NSRect frame;
  };
  const Case cases[] = {
      {{}, appkit::NSRect::make(0, 0, 200, 100)},
      {{{"left", 10}, {"top", 20}, {"width", 50}, {"height", 30}}, appkit::NSRect::make(10, 20, 50, 30)},
      {{{"right", 10}, {"width", 50}}, appkit::NSRect::make(140, 0, 50, 100)},
      {{{"left", 10}, {"right", 30}, {"bottom", 40}}, appkit::NSRect::make(10, 0, 160, 60)},
      {{{"width", "50%"}, {"top", "10%"}}, appkit::NSRect::make(0, 10, 100, 90)},
      {{{"bottom", 10}, {"height", 20}}, appkit::NSRect::make(0, 70, 200, 20)},
      {{{"left", 250}}, appkit::NSRect::make(250, 0, 0, 100)},
  };
  int64_t tag = 10;
  for (const auto& c : cases) {
    ASSERT_TRUE(ui().createView(tag, UIManager::kViewName, rootTag, c.props));
    // Only the new tag is listed, so the previous case's view is deleted and cannot overlap the
    // view being measured.
    ui().setChildren(rootTag, {tag});
    ui().performMounting();
    EXPECT_EQ(frameOf(tag), c.frame) << "case " << tag - 10;
    ++tag;
  }
  // A value that isn't a length is refused and the earlier one stays; null lets the side fill.
  ui().updateView(tag - 1, {{"left", "wide"}});
  ui().performMounting();
  EXPECT_EQ(frameOf(tag - 1).minX(), 250);
  // Null clears "left", so the view falls back to filling the whole root.
  ui().updateView(tag - 1, {{"left", nullptr}});
  ui().performMounting();
  EXPECT_EQ(frameOf(tag - 1), appkit::NSRect::make(0, 0, 200, 100));

  // Children measure from their parent; the page position from the root. A resized root lays out anew.
  ASSERT_TRUE(ui().createView(30, UIManager::kViewName, rootTag, {{"left", 20}, {"top", 10}, {"width", "50%"}}));
  ASSERT_TRUE(ui().createView(31, UIManager::kViewName, rootTag, {{"left", 5}, {"top", 5}, {"width", 10}, {"height", 10}}));
  ui().setChildren(rootTag, {30});
  ui().setChildren(30, {31});
  ui().performMounting();
  auto m = ui().measure(31);
  ASSERT_TRUE(m);
  EXPECT_EQ((std::vector<double>{m->x, m->y, m->width, m->height, m->pageX, m->pageY}),
            (std::vector<double>{5, 5, 10, 10, 25, 15}));
  root->setFrame(appkit::NSRect::make(0, 0, 400, 300));
  // Called directly, without a mounting pass: view 30 becomes 50% of 400, which is 200, and its
  // height becomes 300 - 10 = 290.
  ui().layoutRoot(rootTag);
  EXPECT_EQ(frameOf(30), appkit::NSRect::make(20, 10, 200, 290));
  EXPECT_EQ(root->contentView()->frame(), appkit::NSRect::make(0, 0, 400, 300));
}

TEST_F(UIManagerTest, ChildrenKeepTheUIsOrderAndLieByZIndex) {
  mountContainer();
  for (int64_t tag : {3, 4, 5, 6}) ASSERT_TRUE(ui().createView(tag, UIManager::kViewName, rootTag, {}));
  ui().setChildren(2, {3, 4, 5});
  // zIndex 1 puts view 3 last among the platform subviews, so it draws on top, while reactSubviews
  // keep the UI's order.
  ui().updateView(3, {{"zIndex", 1}});
  auto tagsOf = [](const std::vector<appkit::ViewRef>& views) {
    std::vector<int64_t> out;
    for (const auto& v : views) out.push_back(std::dynamic_pointer_cast<ReactView>(v)->reactTag());
    return out;
  };
  auto container = std::dynamic_pointer_cast<ReactView>(ui().viewForReactTag(2));
  EXPECT_EQ(tagsOf(container->subviews()), (std::vector<int64_t>{4, 5, 3}));
  EXPECT_EQ(tagsOf(container->reactSubviews()), (std::vector<int64_t>{3, 4, 5}));
  EXPECT_EQ(tagsOf(container->reactZIndexSortedSubviews()), (std::vector<int64_t>{4, 5, 3}));

  // Move the first to the end, remove the second, add 6 at the front: [6, 5, 3]; 4 is deleted.
  ui().manageChildren(2, {0}, {2}, {6}, {0}, {1});
  EXPECT_EQ(ui().childrenOf(2), (std::vector<int64_t>{6, 5, 3}));
  EXPECT_FALSE(ui().viewForReactTag(4));
  // Once zIndex is cleared, the subviews go back to the UI's order.
  ui().updateView(3, {{"zIndex", nullptr}});
  EXPECT_EQ(tagsOf(container->subviews()), (std::vector<int64_t>{6, 5, 3}));

  // setChildren deletes the children it leaves out, with what lies under them.
  ASSERT_TRUE(ui().createView(7, UIManager::kViewName, rootTag, {}));
  ui().setChildren(5, {7});
  ui().setChildren(2, {3});
  EXPECT_FALSE(ui().viewForReactTag(5));
  EXPECT_FALSE(ui().viewForReactTag(7));
  EXPECT_EQ(tagsOf(container->subviews()), (std::vector<int64_t>{3}));

  // A view taken out of a child that is deleted in the same edit lives on in its new place.
  for (int64_t tag : {8, 9}) ASSERT_TRUE(ui().createView(tag, UIManager::kViewName, rootTag, {}));
  ui().setChildren(3, {8});
  ui().setChildren(8, {9});
  // Index 0 is view 3, so 3 and 8 are deleted; 9 is listed as an addition in the same edit, so it
  // is spared and placed in the container.
  ui().manageChildren(2, {}, {}, {9}, {0}, {0});  // remove 3 (holding 8 and 9), add 9
  EXPECT_EQ(ui().childrenOf(2), std::vector<int64_t>{9});
  EXPECT_FALSE(ui().viewForReactTag(3));
  EXPECT_FALSE(ui().viewForReactTag(8));
  EXPECT_EQ(ui().viewForReactTag(9)->superview(), container);
  ASSERT_TRUE(ui().createView(10, UIManager::kViewName, rootTag, {}));
  ui().setChildren(9, {10});
  // 10 is moved into the container before 9's subtree is deleted, so 10 is not part of that
  // deletion.
  ui().setChildren(2, {10});  // 9 leaves and is deleted; 10, which lay in it, stays
  EXPECT_FALSE(ui().viewForReactTag(9));
  EXPECT_EQ(ui().viewForReactTag(10)->superview(), container);
}

TEST_F(UIManagerTest, OperationsThatCantBeCarriedOutChangeNothing) {
  mountContainer();
  ASSERT_TRUE(ui().createView(3, UIManager::kViewName, rootTag, {}));
  ui().setChildren(2, {3});
  EXPECT_FALSE(ui().createView(3, UIManager::kViewName, rootTag, {}));      // tag in use
  EXPECT_FALSE(ui().createView(rootTag, UIManager::kViewName, rootTag, {}));  // a root's tag
  EXPECT_FALSE(ui().createView(4, "VeltoNoSuchView", rootTag, {}));
  EXPECT_FALSE(ui().createView(4, "VeltoBare", rootTag, {}));  // not a platform view
  EXPECT_FALSE(runtime.view(4));
  EXPECT_FALSE(ui().createView(4, UIManager::kViewName, 99, {}));  // no such root
  // 3 is a child of 2, so making 2 a child of 3 would create a cycle.
  ui().setChildren(3, {2});                                        // would contain its parent
  ui().setChildren(3, {rootTag});
  // One moveFrom index with no matching moveTo, so the lists are not paired.
  ui().manageChildren(2, {0}, {}, {}, {}, {});  // unpaired lists
  // The container has a single child, so index 5 is out of range.
  ui().manageChildren(2, {}, {}, {}, {}, {5});  // index out of range
  ui().manageChildren(2, {}, {}, {3}, {0}, {});  // already a child
  EXPECT_EQ(ui().childrenOf(2), std::vector<int64_t>{3});
  EXPECT_TRUE(ui().childrenOf(3).empty());
  EXPECT_EQ(ui().childrenOf(rootTag), std::vector<int64_t>{2});
  EXPECT_TRUE(ui().hasViewManager("VeltoSwatch"));
  EXPECT_TRUE(ui().hasViewManager("RCTView"));
  EXPECT_FALSE(ui().hasViewManager("VeltoNoSuchView"));
}

TEST_F(UIManagerTest, PointerEventsDecideWhichViewTakesThePointer) {
  // The container fills the root; its child covers the left half.
  mountContainer();
  // The container fills the 200 by 100 root, and this child covers x from 0 to 100, so x 50 hits
  // the child and x 150 hits only the container.
  ASSERT_TRUE(ui().createView(3, UIManager::kViewName, rootTag, {{"width", 100}}));
  ui().setChildren(2, {3});
  ui().performMounting();
  struct Case {
    const char* rule;
    int64_t onChild, beside;  // the tag hit at (50, 50) and at (150, 50); 0 for none
  };
  // Under "box-none" the container itself is not hit but its child is; "box-only" takes the
  // pointer for the container and hides the child from hits.
  const Case cases[] = {{"auto", 3, 2}, {"none", 0, 0}, {"box-none", 3, 0}, {"box-only", 2, 2}};
  for (const auto& c : cases) {
    ui().updateView(2, {{"pointerEvents", c.rule}});
    auto container = ui().viewForReactTag(2);
    auto tagAt = [&](double x) -> int64_t {
      auto hit = container->hitTest({x, 50});
      auto react = std::dynamic_pointer_cast<ReactView>(hit);
      return react ? react->reactTag() : 0;
    };
    EXPECT_EQ(tagAt(50), c.onChild) << c.rule;
    EXPECT_EQ(tagAt(150), c.beside) << c.rule;
  }
  // The loop's last rule was "box-only", which the view stores as 3; the unknown rule below is
  // refused and leaves that value unchanged.
  EXPECT_EQ(ui().viewForReactTag(2)->valueForKey("pointerEvents"), Value(3));
  ui().updateView(2, {{"pointerEvents", "sometimes"}});  // refused: the rule stays
  EXPECT_EQ(ui().viewForReactTag(2)->valueForKey("pointerEvents"), Value(3));
}

TEST_F(UIManagerTest, MountingPassesReachObserversAndAnnounceContentOncePerRun) {
  auto observer = std::make_shared<CountingObserver>();
  auto gone = std::make_shared<CountingObserver>();
  ui().observerCoordinator().addObserver(observer);
  ui().observerCoordinator().addObserver(gone);
  // Only the coordinator's weak reference is left, so this observer is skipped, and "will" counts
  // the live observer alone.
  gone.reset();
  int appeared = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      UIManager::kContentDidAppearNotification, static_cast<const appkit::NSView*>(root.get()),
      [&](const foundation::Notification&) { ++appeared; });

  // The root has no children yet, so this pass records 0 and posts no content-did-appear.
  ui().performMounting();  // nothing in the root yet
  mountContainer();
  ui().performMounting();
  // The root already announced its content, so this third pass does not post again and "appeared"
  // stays 1.
  ui().performMounting();
  EXPECT_EQ(observer->will, 3);
  EXPECT_EQ(observer->didSawChildren, (std::vector<size_t>{0, 1, 1}));
  EXPECT_EQ(appeared, 1);

  // A reload unmounts the old run's views (the root stays) and lets the content appear again.
  runtime.reload();
  EXPECT_FALSE(ui().viewForReactTag(2));
  EXPECT_EQ(ui().rootView(rootTag), root);
  EXPECT_TRUE(root->contentView()->subviews().empty());
  mountContainer();
  ui().performMounting();
  EXPECT_EQ(appeared, 2);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(UIManagerTest, TheTreeOfARootViewThatHasGoneGoesWithIt) {
  ASSERT_TRUE(ui().createView(3, "VeltoSwatch", rootTag, {}));
  ui().setChildren(rootTag, {3});
  ui().performMounting();
  ASSERT_TRUE(runtime.view(3));
  // This drops the test's last strong reference; the manager holds roots weakly, so the next pass
  // drops the root's tree, and its tag no longer accepts new views.
  root.reset();
  ui().performMounting();
  EXPECT_FALSE(runtime.view(3));
  EXPECT_FALSE(ui().viewForReactTag(3));
  EXPECT_FALSE(ui().createView(4, UIManager::kViewName, rootTag, {}));
}

TEST_F(UIManagerTest, WorkForTheJavaScriptThreadIsDroppedOnceItsContextHasGone) {
  std::vector<std::function<void()>> queued;
  std::vector<std::string> ran;
  auto context = runtime.appContext();
  // No runner is set yet, so this task never runs: it is missing from "ran", and nothing is
  // queued.
  context->executeOnJavaScriptThread([&] { ran.push_back("without a thread"); });
  EXPECT_TRUE(queued.empty());
  runtime.setJavaScriptThreadRunner([&](std::function<void()> task) { queued.push_back(std::move(task)); });
  context->executeOnJavaScriptThread([&] { ran.push_back("first"); });
  context->executeOnJavaScriptThread([&] { ran.push_back("queued before the reload"); });
  queued[0]();
  runtime.reload();
  // This task was queued by the old context before the reload, so it is dropped.
  queued[1]();
  // The old context has gone, so this task does not run either.
  context->executeOnJavaScriptThread([&] { ran.push_back("after the reload"); });
  runtime.appContext()->executeOnJavaScriptThread([&] { ran.push_back("new context"); });
  for (size_t i = 2; i < queued.size(); ++i) queued[i]();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "new context"}));
  // After the reload the old context no longer reaches a UI manager, while the new context reaches
  // the runtime's current one.
  EXPECT_EQ(context->uiManager(), nullptr);
  EXPECT_EQ(runtime.appContext()->uiManager(), &ui());
}

TEST_F(UIManagerTest, FramesSnapToThePointGridAndAskedLayoutsComeOnceOnTheNextTurn) {
  struct Observer : UIManagerObserver {
    void uiManagerWillPerformLayout(UIManager&) override { calls.push_back("layout"); }
    void uiManagerWillPerformMounting(UIManager&) override { calls.push_back("mounting"); }
    void uiManagerDidPerformMounting(UIManager&) override { calls.push_back("mounted"); }
    std::vector<std::string> calls;
  };
  auto observer = std::make_shared<Observer>();
  ui().observerCoordinator().addObserver(observer);
  // The grid scale is 0 at this point, so these fractional frames are used exactly as given.
  ASSERT_TRUE(ui().createView(2, UIManager::kViewName, rootTag, {{"left", 10.3}, {"top", 0.2}, {"width", 20.4}, {"height", 10}}));
  ASSERT_TRUE(ui().createView(3, UIManager::kViewName, rootTag, {{"left", 30.7}, {"width", 5}}));
  ASSERT_TRUE(ui().createView(4, UIManager::kViewName, rootTag, {{"left", 0.3}, {"width", 1.1}}));
  ui().setChildren(rootTag, {2, 3});
  ui().setChildren(2, {4});

  // Without a grid the frames are what the props say.
  ui().performMounting();
  EXPECT_EQ(frameOf(2), appkit::NSRect::make(10.3, 0.2, 20.4, 10));
  observer->calls.clear();

  // On a half-point grid every edge lands where it lies in the root, rounded to the grid: the
  // first view's right edge is its neighbour's left edge, and the child measures from its
  // parent's snapped place.
  LayoutConfig::setPointScaleFactor(2);
  ui().setNeedsLayout();
  // The second ask adds no pass: the loop runs a single layout and mounting pass, and nothing
  // happens before the loop turns.
  ui().setNeedsLayout();
  EXPECT_TRUE(observer->calls.empty());
  loop().runUntilIdle();
  EXPECT_EQ(observer->calls, (std::vector<std::string>{"layout", "mounting", "mounted"}));
  EXPECT_EQ(frameOf(2), appkit::NSRect::make(10.5, 0, 20, 10));
  EXPECT_EQ(frameOf(3).minX(), frameOf(2).maxX());
  // The child's absolute edges are 10.6 and 11.7, which round to 10.5 and 11.5; relative to the
  // parent at 10.5 that gives x 0 and width 1, and the height fills the parent's 10.
  EXPECT_EQ(frameOf(4), appkit::NSRect::make(0, 0, 1, 10));
  // The scale factor is shared beyond this test, so it goes back to 0 for the tests that follow.
  LayoutConfig::setPointScaleFactor(0);

  // An asked layout whose manager went first is dropped.
  {
    UIRuntime gone{std::vector<ModuleClass>{}};
    // The runtime and its manager are destroyed at the closing brace, before the loop turns, so
    // the queued layout must find its manager gone and do nothing.
    gone.uiManager().setNeedsLayout();
  }
  loop().runUntilIdle();
}

}  // namespace
}  // namespace modules
