#include "shell/menus/keep_open_menu_row.h"

#include <cmath>

#include "platform/appkit/image.h"
#include "shell/shell_events.h"

runtime::Class& KeepOpenMenuRow::runtimeClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("KeepOpenMenuRow", &appkit::NSView::runtimeClass());
    c.method(appkit::sel::mouseEntered, [](runtime::Object& o, const appkit::EventRef&) {
      static_cast<KeepOpenMenuRow&>(o).highlighted = true;
    });
    c.method(appkit::sel::mouseExited, [](runtime::Object& o, const appkit::EventRef&) {
      static_cast<KeepOpenMenuRow&>(o).highlighted = false;
    });
    c.method(appkit::sel::mouseUp, [](runtime::Object& o, const appkit::EventRef&) {
      auto& row = static_cast<KeepOpenMenuRow&>(o);
      if (!row.enabled) return;
      ShellEvents::send(ShellEvents::Channel::command,
                        {{"command", velto::Value("menu.pick")}, {"arg", velto::Value(row.id)}, {"windowId", velto::Value()}});
    });
    return c;
  }();
  return cls;
}

KeepOpenMenuRow::KeepOpenMenuRow(std::string id, std::string title, bool checked, bool enabled)
    : appkit::NSView(runtimeClass()), id(std::move(id)), title(std::move(title)), checked(checked), enabled(enabled) {}

double KeepOpenMenuRow::width(const std::string& title) {
  return std::ceil(appkit::sizeOfText(title, 14).width + 30 + 20);
}

// A standard menu row's height at the menu font's size.
double KeepOpenMenuRow::rowHeight() { return 22; }
