/*
 * Implements the context menu area. A right click or a control-click becomes onContextMenu and,
 * when middleClicks is on, a middle-button release becomes onMiddleClick carrying the modifier
 * keys. With captureDescendants on, hitTest claims menu-opening presses that land on children, so
 * they reach the area instead. Before the menu event fires, the press under way is released
 * through PressRelease, which the constructor starts watching.
 */
#include "shell/views/context_menu_area.h"

#include "platform/appkit/application.h"
#include "shell/views/press_release.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

ContextMenuArea& area(runtime::Object& o) { return dynamic_cast<ContextMenuArea&>(o); }
constexpr runtime::Selector<runtime::Id(const appkit::EventRef&)> kMenuForEvent{"menuForEvent:"};

bool opensMenu(const appkit::NSEvent& e) {
  // A menu opens on a right press, or on a left press with control held.
  return e.type() == appkit::NSEventType::rightMouseDown ||
         (e.type() == appkit::NSEventType::leftMouseDown && (e.modifierFlags() & appkit::NSEventModifierFlags::control));
}

}  // namespace

// Reports whether shift, option and command were held; option is sent as altKey and command as
// metaKey.
velto::Value modifierKeys(const appkit::NSEvent& event) {
  uint64_t flags = event.modifierFlags();
  return velto::Value::object({{"shiftKey", (flags & appkit::NSEventModifierFlags::shift) != 0},
                               {"altKey", (flags & appkit::NSEventModifierFlags::option) != 0},
                               {"metaKey", (flags & appkit::NSEventModifierFlags::command) != 0}});
}

runtime::Class& ContextMenuArea::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoContextMenuArea", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::hitTest, [&c](runtime::Object& o, appkit::NSPoint point) {
      appkit::ViewRef hit = callInherited(c, appkit::sel::hitTest, o, point);
      // Misses, or any hit while capture is off, are returned as the inherited hitTest found them.
      if (!hit || !area(o).captureDescendants) return hit;
      appkit::EventRef current = appkit::NSApplication::shared().currentEvent();
      // The area returns itself only while the current event opens a menu, so ordinary clicks
      // still reach the child.
      if (current && opensMenu(*current)) return std::static_pointer_cast<appkit::NSView>(area(o).shared_from_this());
      return hit;
    });
    c.method(appkit::sel::rightMouseDown, [](runtime::Object& o, const appkit::EventRef& e) { area(o).openMenu(e); });
    c.method(appkit::sel::mouseDown, [&c](runtime::Object& o, const appkit::EventRef& e) {
      // A control-click is handled as a menu here; any other left press goes to the inherited
      // handler.
      if (e->modifierFlags() & appkit::NSEventModifierFlags::control) {
        area(o).openMenu(e);
      } else {
        callInherited(c, appkit::sel::mouseDown, o, e);
      }
    });
    c.method(appkit::sel::otherMouseUp, [&c](runtime::Object& o, const appkit::EventRef& e) {
      // Button number 2 is the middle button. With middleClicks off, or for another button, the
      // event passes on.
      if (area(o).middleClicks && e->buttonNumber() == 2) {
        area(o).onMiddleClick(modifierKeys(*e));
      } else {
        callInherited(c, appkit::sel::otherMouseUp, o, e);
      }
    });
    // menuForEvent: is answered with no object, so the view offers no menu of its own; the UI
    // reacts to onContextMenu instead.
    c.method(kMenuForEvent, [](runtime::Object&, const appkit::EventRef&) { return runtime::Id(); });
    return c;
  }();
  return cls;
}

ContextMenuArea::ContextMenuArea(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  PressRelease::watchPresses();
}

void ContextMenuArea::openMenu(const appkit::EventRef& event) {
  // The press is released first, so that happens before onContextMenu, whose payload is an empty
  // object, reaches the UI.
  PressRelease::releasePressForMenu(event, std::static_pointer_cast<appkit::NSView>(shared_from_this()));
  onContextMenu(velto::Value::object());
}

modules::ModuleDefinition ContextMenuAreaModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoContextMenuArea");
  d.view<ContextMenuArea>([](modules::ViewBuilder<ContextMenuArea>& v) {
    v.events({"onContextMenu", "onMiddleClick"});
    v.prop("middleClicks", [](ContextMenuArea& view, bool on) { view.middleClicks = on; })
        .prop("captureDescendants", [](ContextMenuArea& view, bool on) { view.captureDescendants = on; });
  });
  return d;
}

}  // namespace views
