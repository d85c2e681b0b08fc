/*
 * Defines a borderless window class that can take the keyboard but never becomes main, and makes
 * windows of it.
 */
#include "shell/windows/intro_cover_window.h"

namespace IntroCoverWindow {

runtime::Class& runtimeClass() {
  // The runtime class is defined once, on the first call.
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("IntroCoverWindow", &appkit::NSWindow::runtimeClass());
    c.method(appkit::sel::canBecomeKeyWindow, [](runtime::Object&) { return true; });
    c.method(appkit::sel::canBecomeMainWindow, [](runtime::Object&) { return false; });
    return c;
  }();
  return cls;
}

appkit::WindowRef make(const appkit::NSRect& contentRect) {
  return appkit::NSWindow::make(contentRect, appkit::NSWindowStyleMask::borderless, runtimeClass());
}

}  // namespace IntroCoverWindow
