// A fixture for the window registry's tests: the stand-in engine on virtual time (so the window
// host makes real engine browser windows), the registry and its neighbours empty, the window
// host's makers filled as the launch code fills them, and a UI runtime whose VeltoAppWindows and
// VeltoShell listen, with the window and app events it hears kept as JSON lines.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "host/windows/windows_test_support.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/modules/ui_runtime.h"
#include "shell/shell_module.h"
#include "shell/shell_test_support.h"
#include "shell/shell_testing.h"
#include "shell/windows/app_windows_module.h"
#include "shell/windows/window_host.h"
#include "shell/windows/window_manager.h"
#include "shell/windows/window_manager_testing.h"

namespace window_management::testing {

using Lines = std::vector<std::string>;

class WindowManagementTest : public velto_windows::testing::WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // The frames the registry saves go to a suite of this run's own: what an earlier run, or a
    // run from another checkout, left in the user's defaults can't change what a test sees.
    foundation::UserDefaults::setStandardSuitePath(privateDefaults().path);
    shell::testing::reset();
    window_management::testing::reset();
    WindowHost::make() = [] {
      return appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600),
                                    appkit::NSWindowStyleMask::titled | appkit::NSWindowStyleMask::closable);
    };
    WindowHost::makeContentView() = [this](const std::string& id) {
      auto root = appkit::NSView::make(appkit::NSRect::make(0, 0, 100, 100));
      roots_.push_back({id, root});
      return root;
    };
    record_.attach(runtime_);
    runtime_.start();
    runtime_.addListener("VeltoAppWindows", "onWindowEvent");
    settle();
    record_.events.clear();
  }
  void TearDown() override {
    runtime_.stop();
    settle();
    window_management::testing::reset();
    WindowHost::make() = nullptr;
    WindowHost::makeContentView() = nullptr;
    shell::testing::reset();
    roots_.clear();
    WindowsTest::TearDown();
  }

  struct PrivateDefaults {
    std::string folder, path;
    PrivateDefaults() {
      char pattern[] = "/tmp/velto-window-defaults-XXXXXX";
      if (const char* made = ::mkdtemp(pattern)) folder = made;
      path = (folder.empty() ? std::string("/tmp") : folder) + "/standard.json";
    }
    ~PrivateDefaults() {
      std::error_code ignored;
      if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
  };
  static PrivateDefaults& privateDefaults() {
    static PrivateDefaults defaults;
    return defaults;
  }

  void settle() { foundation::RunLoop::main().runUntilIdle(); }
  void wait(double seconds) {
    foundation::RunLoop::main().advance(
        std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(seconds)));
  }

  // The root view the makers gave the id.
  appkit::ViewRef rootOf(const std::string& id) const {
    for (const auto& [each, root] : roots_)
      if (each == id) return root;
    return nullptr;
  }
  // The UI's content drew in the window of the id.
  void contentAppears(const std::string& id) {
    foundation::NotificationCenter::defaultCenter().post("RCTContentDidAppearNotification",
                                                         static_cast<const appkit::NSView*>(rootOf(id).get()));
    settle();
  }

  // "onWindowEvent" payloads heard since the last take, as JSON.
  Lines windowEvents() { return take("onWindowEvent"); }
  Lines appEvents() { return take("onAppEvent"); }
  Lines take(const std::string& event) {
    Lines lines;
    std::lock_guard guard(record_.lock);
    std::vector<shell::testing::Emitted> rest;
    for (auto& e : record_.events) {
      if (e.event == event) {
        lines.push_back(velto::JSONText(e.body, {.sortedKeys = true}));
      } else {
        rest.push_back(std::move(e));
      }
    }
    record_.events = std::move(rest);
    return lines;
  }

  // The UI's call of a VeltoAppWindows function, settled.
  velto::Value call(const std::string& function, velto::Value::Array args) {
    auto settled = std::make_shared<std::optional<modules::Promise::Settlement>>();
    runtime_.callAsync("VeltoAppWindows", function, args,
                       modules::Promise([settled](modules::Promise::Settlement s) { *settled = std::move(s); }));
    settle();
    return settled->has_value() && (*settled)->resolved ? (*settled)->value : velto::Value("unsettled");
  }

  WindowManager& windows() { return WindowManager::shared(); }

  modules::UIRuntime runtime_{{modules::ModuleClass::of<AppWindowsModule>("AppWindowsModule"),
                               modules::ModuleClass::of<ShellModule>("ShellModule")}};
  shell::testing::EventRecord record_;
  std::vector<std::pair<std::string, appkit::ViewRef>> roots_;
};

}  // namespace window_management::testing
