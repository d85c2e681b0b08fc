/*
 * Defines, once, a runtime class whose single windowShouldClose method forwards to the shared
 * WindowManager, and hands every caller the same lazily made instance of it.
 */
#include "shell/windows/window_manager_delegate.h"

#include "platform/appkit/window.h"
#include "shell/windows/window_manager.h"

namespace WindowManagerDelegate {

runtime::Id shared() {
  static runtime::Id delegate = [] {
    static runtime::Class& cls = [] () -> runtime::Class& {
      runtime::Class& c = runtime::Class::define("VeltoWindowManagerDelegate", &runtime::Object::rootClass());
      c.method(appkit::sel::windowShouldClose, [](runtime::Object&, const appkit::WindowRef& window) {
        return WindowManager::shared().windowShouldClose(window);
      });
      return c;
    }();
    return std::make_shared<runtime::Object>(cls);
  }();
  return delegate;
}

}  // namespace WindowManagerDelegate
