// A fixture for the menus: the window management fixture's engine, registry and makers, with a UI
// runtime of VeltoAppWindows, VeltoShell and VeltoMenus whose events are kept as JSON lines. The
// menu bar is built as the module comes up.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/json.h"
#include "host/windows/windows_test_support.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/ui_runtime.h"
#include "shell/focus/type_ahead_hold.h"
#include "shell/menus/menus_module.h"
#include "shell/menus/menus_testing.h"
#include "shell/shell_module.h"
#include "shell/shell_test_support.h"
#include "shell/shell_testing.h"
#include "shell/windows/app_windows_module.h"
#include "shell/windows/window_host.h"
#include "shell/windows/window_manager.h"
#include "shell/windows/window_manager_testing.h"

namespace menus::testing {

using Lines = std::vector<std::string>;

// Each test gets the window fixture plus a UI runtime of the three modules. Every process-wide
// static of shell, window management and menus is reset first and last, so nothing carries over
// between tests.
class MenusTest : public velto_windows::testing::WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    shell::testing::reset();
    window_management::testing::reset();
    menus::testing::reset();
    // Every window the manager opens here is 800 by 600, titled and closable.
    WindowHost::make() = [] {
      return appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600),
                                    appkit::NSWindowStyleMask::titled | appkit::NSWindowStyleMask::closable);
    };
    // Each content view is kept under its window id, so openBrowser can post the appearance
    // notification for that window's root.
    WindowHost::makeContentView() = [this](const std::string& id) {
      auto root = appkit::NSView::make(appkit::NSRect::make(0, 0, 100, 100));
      roots_[id] = root;
      return root;
    };
    // The record is attached before the runtime starts and cleared only after the listeners are
    // added and the loop settles, so tests see only the events they cause.
    record_.attach(runtime_);
    runtime_.start();
    runtime_.addListener("VeltoMenus", "onCommand");
    runtime_.addListener("VeltoMenus", "onSurface");
    settle();
    record_.events.clear();
  }
  // Runs SetUp backwards: the runtime stops and the loop drains before the statics and factories
  // are cleared.
  void TearDown() override {
    runtime_.stop();
    settle();
    menus::testing::reset();
    window_management::testing::reset();
    WindowHost::make() = nullptr;
    WindowHost::makeContentView() = nullptr;
    roots_.clear();
    shell::testing::reset();
    WindowsTest::TearDown();
  }

  void settle() { foundation::RunLoop::main().runUntilIdle(); }

  // A browser window of the id, shown and key, its UI drawn and its focus landed, so no keys
  // typed afterwards wait in the type-ahead hold.
  appkit::WindowRef openBrowser(const std::string& id) {
    shell::OpenWindowOptions o;
    WindowManager::shared().open(id, o, true);
    settle();
    // operator[] leaves a null entry for an id with no content view, and then no notification is
    // posted.
    if (auto root = roots_[id])
      foundation::NotificationCenter::defaultCenter().post("RCTContentDidAppearNotification",
                                                           static_cast<const appkit::NSView*>(root.get()));
    settle();
    TypeAheadHold::shared().end(true);
    // After the hold ends, the clock moves 700 ms and the loop settles, so work timed within that
    // span has run before the window is returned.
    foundation::RunLoop::main().advance(std::chrono::milliseconds(700));
    settle();
    return WindowManager::shared().window(id);
  }

  Lines commands() { return take("onCommand"); }
  Lines surfaces() { return take("onSurface"); }
  // Removes the events of that name from the record and returns them in order, leaving the others
  // in place. Each body's epoch is blanked and its keys sorted, so lines compare as stable
  // strings.
  Lines take(const std::string& event) {
    Lines lines;
    std::lock_guard guard(record_.lock);
    std::vector<shell::testing::Emitted> rest;
    for (auto& e : record_.events) {
      if (e.event == event) {
        velto::Value body = e.body;
        if (body.isObject()) body.asObject().set("epoch", velto::Value());
        lines.push_back(velto::JSONText(body, {.sortedKeys = true}));
      } else {
        rest.push_back(std::move(e));
      }
    }
    record_.events = std::move(rest);
    return lines;
  }

  // The default values stand for a call that has not settled: resolved is false and code and
  // message are empty.
  struct Settled {
    bool resolved = false;
    velto::Value value;
    std::string code, message;
  };
  // Calls the function and settles the run loop; the settlement fills in whenever the promise does.
  using Pending = std::shared_ptr<std::optional<modules::Promise::Settlement>>;
  // The settlement lives in a shared pointer because the promise may fill it after this returns; a
  // test can settle again and check it later.
  Pending callPending(const std::string& function, velto::Value::Array args = {}) {
    auto settled = std::make_shared<std::optional<modules::Promise::Settlement>>();
    runtime_.callAsync("VeltoMenus", function, args,
                       modules::Promise([settled](modules::Promise::Settlement s) { *settled = std::move(s); }));
    settle();
    return settled;
  }
  Settled call(const std::string& function, velto::Value::Array args) {
    Pending settled = callPending(function, std::move(args));
    Settled out;
    if (settled->has_value()) {
      out.resolved = (*settled)->resolved;
      out.value = (*settled)->value;
      out.code = (*settled)->code;
      out.message = (*settled)->message;
    }
    return out;
  }
  // The text must be valid JSON, because the parse result is dereferenced without a check.
  Settled setState(const std::string& json) { return call("setMenuState", {*velto::parseJSON(json)}); }

  modules::UIRuntime runtime_{{modules::ModuleClass::of<AppWindowsModule>("AppWindowsModule"),
                               modules::ModuleClass::of<ShellModule>("ShellModule"),
                               modules::ModuleClass::of<MenusModule>("MenusModule")}};
  shell::testing::EventRecord record_;
  std::map<std::string, appkit::ViewRef> roots_;
};

}  // namespace menus::testing
