// The browser program with one test-only module added, VeltoProbe. `openWindow` opens an app
// window through the window registry and answers its number, which the UI's own module doesn't
// (taking over the early window of that id when one shows), and
// `earlyWindows` tells what of the early windows is still on screen. Its view, VeltoProbe, keeps a
// "label" and a "tint" colour, answers the view function "poke" with the event "onProbe", and
// records each time it enters or leaves a window, which `moves()` answers; `fileSize` tells a
// bundle how far a file the program writes has come. A second one,
// VeltoBlockerProbe, hands a bundle the content blocker's switch, user filters and state until the
// UI's own content-blocker module exists. A third, VeltoSwipeProbe, plays what the engine and
// the UI's swipe area do around an engine page view: its view is a swipe target that passes each
// swipe to the bundle as "onSwipe" (history as its "canSwipeBack"/"canSwipeForward" props say),
// "commit" lets the page of a tab commit its pending address (with a title) as a renderer would,
// and "swipe" plays a finished back swipe into a window with the renderer letting it go. A fourth,
// VeltoPageProbe, lets a page set its title, report find matches, send its script's messages,
// present a frame, and lets the user pinch the trackpad over a window. A fifth, VeltoWindowsProbe,
// reads back the native windows (below).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/windows/window_manager_testing.h"
#include "host/profiles.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/interface_scale.h"
#include "host/windows/pixel_grid.h"
#include "host/windows/popup_origin_strip.h"
#include "host/windows/popup_window.h"
#include "host/windows/window_controller.h"
#include "host/windows/window_full_screen.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/event.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/notification_center.h"
#include "host/page_view/swipe.h"
#include "host/page_view/velto_web_view.h"
#include "platform/engine/engine_testing.h"
#include "host/velto_content_blocker.h"
#include "host/process_entry.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"
#include "platform/appkit/window_server.h"
#include "platform/engine/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/color.h"
#include "platform/modules/layout_config.h"
#include "platform/modules/module.h"
#include "platform/modules/promise.h"
#include "platform/modules/react_view.h"
#include "platform/modules/ui_runtime_testing.h"
#include "platform/modules/view.h"

namespace {

std::vector<std::string>& moves() {
  static auto* list = new std::vector<std::string>();
  return *list;
}

std::vector<appkit::WindowRef>& windows() {
  static auto* list = new std::vector<appkit::WindowRef>();
  return *list;
}

// The window opened here with that number, or null.
appkit::WindowRef windowNumbered(int64_t number) {
  for (const auto& window : windows())
    if (window && window->windowNumber() == number) return window;
  return nullptr;
}

class ProbeView : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass() {
    static runtime::Class& cls = [] () -> runtime::Class& {
      runtime::Class& c = runtime::Class::define("VeltoProbeView", &modules::ReactView::runtimeClass());
      c.method(appkit::sel::viewDidMoveToWindow, [](runtime::Object& o) {
        auto window = static_cast<ProbeView&>(o).window();
        moves().push_back(window ? "in:" + std::to_string(window->windowNumber()) : "out");
      });
      return c;
    }();
    return cls;
  }

  explicit ProbeView(std::shared_ptr<modules::AppContext> context)
      : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {}

  std::string label;
  std::optional<modules::Color> tint;
};

class ProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoProbe");
    d.asyncFunction("openWindow", dispatch::Queue::main(), [](std::string appWindowId) {
      appkit::WindowRef window = window_management::testing::openWindow(appWindowId, std::nullopt);
      windows().push_back(window);
      return static_cast<int64_t>(window->windowNumber());
    });
    d.function("moves", [] { return moves(); });
    // The size of a file (0 when there is none), for a bundle waiting on a file the program writes.
    d.function("fileSize", [](std::string path) {
      std::error_code error;
      auto size = std::filesystem::file_size(path, error);
      return static_cast<int64_t>(error ? 0 : size);
    });
    // The user's right-click at a point of a window's content (from its top left).
    d.asyncFunction("rightClick", dispatch::Queue::main(), [](int64_t number, double x, double y) {
      for (const auto& window : appkit::NSApplication::shared().windows()) {
        if (window->windowNumber() != number || !window->contentView()) continue;
        appkit::testing::rightClick(window, {x, window->contentView()->frame().size.height - y});
        return true;
      }
      return false;
    });
    d.function("windowList", [] {
      velto::Value::Array list;
      for (const auto& info : appkit::CGWindowListCopyWindowInfo(appkit::kCGWindowListOptionOnScreenOnly, 0)) {
        auto f = appkit::windowServerToScreen(info.bounds);
        list.push_back(velto::Value::object(
            {{"number", static_cast<int64_t>(info.number)},
             {"frame", velto::Value::array({f.origin.x, f.origin.y, f.size.width, f.size.height})}}));
      }
      return velto::Value(std::move(list));
    });
    // What lies in the window's engine host view, bottom to top: each view's class, and whether
    // its layer shows a picture.
    d.function("hostViews", [](int64_t number) {
      velto::Value::Array list;
      auto window = windowNumbered(number);
      auto core = window ? engine::ZozuvIzirWindow::forNSWindow(window) : nullptr;
      if (core && core->hostView())
        for (const auto& view : core->hostView()->subviews())
          list.push_back(velto::Value::object(
              {{"class", view->className()}, {"picture", view->layer() && view->layer()->contents != nullptr}}));
      return velto::Value(std::move(list));
    });
    d.view<ProbeView>([](modules::ViewBuilder<ProbeView>& v) {
      v.prop("label", [](ProbeView& view, std::string label) { view.label = std::move(label); });
      v.prop("tint", [](ProbeView& view, std::optional<modules::Color> tint) { view.tint = tint; });
      v.events({"onProbe"});
      v.asyncFunction("poke", [](ProbeView& view) {
        velto::Value::Object body{{"label", view.label}};
        if (view.tint) body.set("tint", modules::Convert<modules::Color>::to(*view.tint));
        view.dispatchEvent("onProbe", velto::Value(std::move(body)));
      });
    });
    return d;
  }
};

class BlockerProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoBlockerProbe");
    auto settle = [](modules::Promise p) {
      return [p](std::optional<std::string> error) {
        if (error) {
          p.reject("blocker", *error);
        } else {
          p.resolve();
        }
      };
    };
    d.asyncFunction("setEnabled", [settle](bool on, modules::Promise p) {
      dispatch::Queue::main().async([=] { VeltoContentBlocker::setEnabled(on, settle(p)); });
    });
    d.asyncFunction("hideElements", [settle](std::vector<std::string> rules, std::string profile, modules::Promise p) {
      dispatch::Queue::main().async([=] { VeltoContentBlocker::hideElements(rules, profile, settle(p)); });
    });
    d.asyncFunction("userFilters", [](modules::Promise p) {
      dispatch::Queue::main().async([=] {
        VeltoContentBlocker::userFilters([p](velto::Value value, std::optional<std::string> error) {
          if (error) {
            p.reject("blocker", *error);
          } else {
            p.resolve(value);
          }
        });
      });
    });
    d.asyncFunction("state", [](modules::Promise p) {
      dispatch::Queue::main().async([=] {
        VeltoContentBlocker::state([p](velto::Value::Object state) { p.resolve(velto::Value(std::move(state))); });
      });
    });
    return d;
  }
};

class SwipeAreaProbe : public modules::ReactView, public modules::View, public VeltoSwipeTarget {
 public:
  static runtime::Class& runtimeClass() {
    static runtime::Class& cls = [] () -> runtime::Class& {
      runtime::Class& c = runtime::Class::define("VeltoSwipeAreaProbe", &modules::ReactView::runtimeClass());
      // Hits pass to the views around it, as the UI's swipe area's do.
      c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
      c.method(appkit::sel::viewDidMoveToWindow, [](runtime::Object& o) {
        auto& area = static_cast<SwipeAreaProbe&>(o);
        auto self = area.shared_from_this();
        if (area.window()) {
          VeltoSwipe::addTarget(std::static_pointer_cast<appkit::NSView>(self));
        } else {
          VeltoSwipe::removeTarget(std::static_pointer_cast<appkit::NSView>(self));
        }
      });
      return c;
    }();
    return cls;
  }
  explicit SwipeAreaProbe(std::shared_ptr<modules::AppContext> context)
      : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {}

  void pagerInput(const std::string&, double, int32_t, double) override {}
  void swipeEvent(const velto::Value& event) override { dispatchEvent("onSwipe", event); }
  bool canSwipeBack() const override { return back; }
  bool canSwipeForward() const override { return forward; }
  bool tracksUnavailableDirections() const override { return false; }
  bool allowsVerticalMotion() const override { return false; }
  bool isPager() const override { return false; }
  bool hasNativePager() const override { return false; }
  bool back = false, forward = false;
};

engine::TabRef tabOf(const std::string& tabId) {
  for (const auto& view : velto_web_view::LiveViews())
    if (view->transferKey() == tabId) return view->tab();
  return nullptr;
}

class SwipeProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoSwipeProbe");
    d.asyncFunction("commit", dispatch::Queue::main(), [](std::string tabId, std::string title) {
      engine::TabRef tab = tabOf(tabId);
      if (!tab) return false;
      std::string url = tab->pendingURL();  // the commit clears it
      engine::testing::commitNavigation(tab, url);
      engine::testing::setTitle(tab, title);
      engine::testing::finishLoad(tab);
      return true;
    });
    d.asyncFunction("swipe", dispatch::Queue::main(), [](int64_t windowNumber, std::string tabId, modules::Promise p) {
      appkit::WindowRef window = windowNumbered(windowNumber);
      engine::TabRef tab = tabOf(tabId);
      if (!window || !tab) {
        p.reject("ERR_PROBE", "no such window or tab");
        return;
      }
      auto step = [](const char* phase, double dx) {
        return velto::Value(velto::Value::Object{{"phase", phase}, {"dx", dx}, {"dispatch", "app"}});
      };
      velto::Value::Array list{step("began", 0), step("changed", 20), step("changed", 30), step("changed", 30),
                               step("ended", 0)};
      VeltoSwipe::simulateInWindow(window, {400, 300}, velto::Value(std::move(list)), true,
                                   [p](velto::Value report) { p.resolve(report["where"]); });
      // The renderer lets the swipe go: begin and the first update unconsumed, overscroll allowed.
      engine::testing::ackScroll(tab, "begin", false);
      engine::testing::ackScroll(tab, "update", false);
      engine::testing::overscroll(tab, true);
    });
    d.view<SwipeAreaProbe>([](modules::ViewBuilder<SwipeAreaProbe>& v) {
      v.prop("canSwipeBack", [](SwipeAreaProbe& area, std::optional<bool> on) { area.back = on.value_or(false); });
      v.prop("canSwipeForward", [](SwipeAreaProbe& area, std::optional<bool> on) { area.forward = on.value_or(false); });
      v.events({"onSwipe"});
    });
    return d;
  }
};

// VeltoPageProbe plays a page's renderer for the engine page view: a title the page sets, the
// matches its find in page reports, its script's messages and its frames; and the trackpad.
class PageProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoPageProbe");
    d.asyncFunction("setTitle", dispatch::Queue::main(), [](std::string tabId, std::string title) {
      engine::TabRef tab = tabOf(tabId);
      if (tab) engine::testing::setTitle(tab, title);
      return tab != nullptr;
    });
    d.asyncFunction("findResults", dispatch::Queue::main(), [](std::string tabId, int64_t count, int64_t active) {
      engine::TabRef tab = tabOf(tabId);
      if (tab) engine::testing::reportFindResults(tab, static_cast<int32_t>(count), static_cast<int32_t>(active), true);
      return tab != nullptr;
    });
    // The page script's message of a kind with its JSON body, from the main frame.
    d.asyncFunction("pageMessage", dispatch::Queue::main(), [](std::string tabId, std::string kind, std::string json) {
      engine::TabRef tab = tabOf(tabId);
      if (tab) engine::testing::postPageMessage(tab, kind, json, "", true, std::string("https://a.test"));
      return tab != nullptr;
    });
    // The page's video plays and goes into picture in picture, as a page's video that asks for it.
    d.asyncFunction("playIntoPictureInPicture", dispatch::Queue::main(), [](std::string tabId) {
      engine::TabRef tab = tabOf(tabId);
      if (tab) engine::testing::setPlaysVideo(tab, true);
      return tab != nullptr && engine::testing::openPictureInPicture(tab);
    });
    // The page's renderer presents a frame.
    d.asyncFunction("paint", dispatch::Queue::main(), [](std::string tabId) {
      engine::TabRef tab = tabOf(tabId);
      if (tab) engine::testing::presentFrame(tab);
      return tab != nullptr;
    });
    // A trackpad pinch step at a point of the window's UI root (top-left coordinates).
    d.asyncFunction("pinch", dispatch::Queue::main(),
                    [](int64_t windowNumber, double x, double y, double magnification, std::string phase) {
                      appkit::WindowRef window;
                      for (const auto& w : appkit::NSApplication::shared().windows())
                        if (w->windowNumber() == windowNumber) window = w;
                      if (!window || !window->contentView()) return false;
                      appkit::NSEvent::GestureFields g;
                      g.magnification = magnification;
                      g.phase = phase == "began"   ? appkit::NSEventPhase::began
                                : phase == "ended" ? appkit::NSEventPhase::ended
                                                   : appkit::NSEventPhase::changed;
                      // The UI's root view, wherever the window's chrome holds it.
                      std::vector<appkit::ViewRef> queue{window->contentView()};
                      appkit::ViewRef rootView;
                      for (size_t i = 0; i < queue.size() && !rootView; ++i) {
                        if (queue[i]->className() == "RCTRootView") rootView = queue[i];
                        for (const auto& sub : queue[i]->subviews()) queue.push_back(sub);
                      }
                      if (!rootView) return false;
                      appkit::NSPoint at = rootView->convertPointToView({x, y}, nullptr);
                      appkit::NSApplication::shared().postEvent(
                          appkit::NSEvent::gestureEvent(appkit::NSEventType::magnify, at, 0,
                                                        appkit::CACurrentMediaTime(), window->windowNumber(), g));
                      return true;
                    });
    return d;
  }
};

// VeltoWindowsProbe stands in for the window management and menus the program doesn't have yet and
// reads back what the native windows did: an app window for a profile, its UI root, the interface
// scale's conversions there, the window holding a page's tab, a page's popup (whose page commits on
// request) and the popup windows with their origin strips, keys delivered to a window's pages
// (with a main menu holding the reserved "new tab" item, whose command reaches the bundle as
// "onCommand"), a page's full screen, acted occlusion, and the window's full-screen and sight
// notifications in order.
class WindowsProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoWindowsProbe");
    d.events({"onCommand"});
    d.asyncFunction("openProfileWindow", dispatch::Queue::main(), [](std::string appWindowId, std::string profile) {
      appkit::WindowRef window = window_management::testing::openWindow(appWindowId, profile);
      windows().push_back(window);
      return static_cast<int64_t>(window ? window->windowNumber() : 0);
    });
    d.asyncFunction("rootOf", dispatch::Queue::main(), [](int64_t number) {
      auto window = windowNumbered(number);
      auto root = window ? VeltoWindowRootView(window) : nullptr;
      auto controller = window ? VeltoWindowController::forNSWindow(window) : nullptr;
      auto host = controller && controller->coreWindow() ? controller->coreWindow()->hostView() : nullptr;
      velto::Value props = root ? root->valueForKey("appProperties") : velto::Value();
      return velto::Value::object({{"class", root ? root->className() : std::string()},
                                   {"windowId", props.isObject() ? props["windowId"] : velto::Value()},
                                   {"inHost", root && host && root->superview() == host},
                                   {"fills", root && host && root->frame() == host->bounds()}});
    });
    d.asyncFunction("convert", dispatch::Queue::main(), [](int64_t number, double x, double y) {
      auto window = windowNumbered(number);
      appkit::NSPoint inWindow = VeltoInterfaceScale::windowPointFromRoot({x, y}, window);
      appkit::NSPoint back = VeltoInterfaceScale::rootPointFromWindow(inWindow, window);
      double top = window && window->contentView() ? window->contentView()->frame().size.height : 0;
      return velto::Value::object({{"scale", VeltoInterfaceScale::scale()},
                                   {"x", inWindow.x},
                                   {"fromTop", top - inWindow.y},
                                   {"back", velto::Value::array({back.x, back.y})}});
    });
    // The engine window that holds the tab: "in window" when it is this window's.
    d.asyncFunction("tabWindow", dispatch::Queue::main(), [](std::string tabId, int64_t number) {
      engine::TabRef tab = tabOf(tabId);
      auto window = windowNumbered(number);
      auto core = window ? engine::ZozuvIzirWindow::forNSWindow(window) : nullptr;
      if (!tab || !core) return std::string("no tab");
      return std::string(tab->window() == core ? "in window" : "elsewhere");
    });
    d.asyncFunction("openPopup", dispatch::Queue::main(), [](std::string tabId, std::string url) {
      engine::TabRef opener = tabOf(tabId);
      if (!opener) return std::string("no tab");
      if (!opener->window()) return std::string("no window");
      return std::string(engine::testing::openTabFromPage(opener->window(), opener, url, "popup") ? "opened" : "refused");
    });
    // Each popup's page commits the address it loads, as a renderer would.
    d.asyncFunction("commitPopups", dispatch::Queue::main(), [] {
      for (const auto& popup : VeltoPopupWindow::all())
        if (auto tab = popup->tab(); tab && !tab->pendingURL().empty()) {
          std::string url = tab->pendingURL();  // the commit clears it
          engine::testing::commitNavigation(tab, url);
        }
    });
    d.asyncFunction("popups", dispatch::Queue::main(), [] {
      velto::Value::Array list;
      for (const auto& popup : VeltoPopupWindow::all()) {
        auto core = popup->coreWindow();
        auto window = core ? core->window() : nullptr;
        auto strip = popup->strip();
        list.push_back(velto::Value::object(
            {{"window", static_cast<int64_t>(window ? window->windowNumber() : 0)},
             {"visible", window && window->isVisible()},
             {"url", popup->tab() ? popup->tab()->url() : std::string()},
             {"origin", strip ? strip->originText() : std::string()},
             {"stripHeight", strip ? strip->frame().size.height : 0.0},
             {"profile", popup->tab() ? velto_host::ProfileName(popup->tab()->profile()) : std::string()},
             {"windowProfile", core ? velto_host::ProfileName(core->activeProfile()) : std::string()},
             {"title", window ? window->title() : std::string()}}));
      }
      return velto::Value(std::move(list));
    });
    d.asyncFunction("pressKey", dispatch::Queue::main(), [this](int64_t number, std::string chars, bool command) {
      installMenu();
      auto window = windowNumbered(number);
      auto core = window ? engine::ZozuvIzirWindow::forNSWindow(window) : nullptr;
      if (!core) return std::string("no window");
      uint64_t flags = command ? appkit::NSEventModifierFlags::command : 0;
      auto event = appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {0, 0}, flags, 1, window->windowNumber(),
                                             {chars, chars, 0, false});
      return engine::testing::deliverKey(core, event, true);
    });
    d.asyncFunction("fullScreen", dispatch::Queue::main(), [](std::string tabId, bool on) {
      engine::TabRef tab = tabOf(tabId);
      if (tab) engine::testing::requestFullscreen(tab, on);
      return tab != nullptr;
    });
    d.asyncFunction("watchSight", dispatch::Queue::main(), [](int64_t number) {
      auto window = windowNumbered(number);
      if (!window) return false;
      auto& centre = foundation::NotificationCenter::defaultCenter();
      std::weak_ptr<appkit::NSWindow> weak = window;
      for (const char* name : {appkit::NSWindowWillEnterFullScreenNotification, appkit::NSWindowDidEnterFullScreenNotification,
                               appkit::NSWindowWillExitFullScreenNotification, appkit::NSWindowDidExitFullScreenNotification,
                               "VeltoWindowSeenDidChange"})
        centre.addObserver(name, window.get(), [weak](const foundation::Notification& n) {
          std::string line = n.name;
          if (line == "VeltoWindowSeenDidChange") line = VeltoChromeWindowHost::userSeesWindow(weak.lock()) ? "seen" : "unseen";
          sightLog().push_back(line);
        });
      return true;
    });
    d.asyncFunction("occlude", dispatch::Queue::main(), [](int64_t number, bool occluded) {
      auto window = windowNumbered(number);
      if (!window) return false;
      // Occluded is acted; otherwise AppKit's own state answers again.
      velto_window::ActOcclusion(window, occluded ? std::optional<bool>(false) : std::nullopt);
      return true;
    });
    d.asyncFunction("sightLog", dispatch::Queue::main(), [] {
      return std::exchange(sightLog(), {});
    });
    // The layout's pixel grid and the one the shown root windows and the interface scale call for.
    d.asyncFunction("pixelGrid", dispatch::Queue::main(), [] {
      return velto::Value::object(
          {{"grid", static_cast<double>(modules::LayoutConfig::pointScaleFactor())},
           {"wanted", VeltoPixelGridModule::coarsestRootWindowScale(true) * VeltoInterfaceScale::scale()}});
    });
    // A test action of the window (what a test driver asks the window host).
    d.asyncFunction("dev", dispatch::Queue::main(), [](int64_t number, std::string action) {
      auto window = windowNumbered(number);
      return window ? VeltoChromeWindowHost::devAction(action, window).value_or("") : std::string("no window");
    });
    return d;
  }

 private:
  static std::vector<std::string>& sightLog() {
    static auto* lines = new std::vector<std::string>();
    return *lines;
  }
  void installMenu() {
    if (menuTarget_) return;
    static runtime::Class& cls = runtime::Class::define("VeltoWindowsProbeMenuTarget", &runtime::Object::rootClass());
    static WindowsProbeModule* module = nullptr;
    module = this;
    cls.method(runtime::Selector<void(const runtime::Id&)>{"newTab:"}, [](runtime::Object&, const runtime::Id&) {
      if (module) module->sendEvent("onCommand", velto::Value::object({{"command", "newTab"}}));
    });
    menuTarget_ = std::make_shared<runtime::Object>(cls);
    auto menu = appkit::NSMenu::make("Main");
    auto file = appkit::NSMenu::make("File");
    auto item = file->addItem("New Tab", "newTab:", "t");
    item->identifier = "velto.command.newTab";
    item->setTarget(menuTarget_);
    auto fileItem = appkit::NSMenuItem::make("File");
    fileItem->setSubmenu(file);
    menu->addItem(fileItem);
    appkit::NSApplication::shared().setMainMenu(menu);
  }
  runtime::Id menuTarget_;
};

}  // namespace

int main(int argc, char** argv) {
  // Its bundles commit each page's loads themselves, as the page's renderer.
  engine::testing::playRendererByHand();
  modules::testing::addModuleClass(modules::ModuleClass::of<ProbeModule>("ProbeModule"));
  modules::testing::addModuleClass(modules::ModuleClass::of<BlockerProbeModule>("BlockerProbeModule"));
  modules::testing::addModuleClass(modules::ModuleClass::of<SwipeProbeModule>("SwipeProbeModule"));
  modules::testing::addModuleClass(modules::ModuleClass::of<PageProbeModule>("PageProbeModule"));
  modules::testing::addModuleClass(modules::ModuleClass::of<WindowsProbeModule>("WindowsProbeModule"));
  velto_host::Main(argc, argv);
}
