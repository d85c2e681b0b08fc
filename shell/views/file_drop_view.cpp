/*
 * Routes the drag-destination calls to entered, updated, exited and perform. count holds the
 * number of readable items found on entry, and a nonzero count is the state "an accepted drag is
 * over this view". Each phase emits onDropUpdate with the pointer position, but only the drop
 * carries items. draggingEnded sends one last exit if no exit or drop already reset count, and
 * prepareForDragOperation refuses drags that were refused on entry.
 */
#include "shell/views/file_drop_view.h"

#include "platform/appkit/pasteboard.h"
#include "shell/declarations.h"
#include "shell/views/dropped_links.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

FileDropView& drop(runtime::Object& o) { return dynamic_cast<FileDropView&>(o); }
constexpr runtime::Selector<bool(const appkit::DraggingInfoRef&)> kPrepareForDragOperation{"prepareForDragOperation:"};
constexpr runtime::Selector<void(const appkit::DraggingInfoRef&)> kDraggingEnded{"draggingEnded:"};

}  // namespace

runtime::Class& FileDropView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoFileDropView", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::draggingEntered, [](runtime::Object& o, const appkit::DraggingInfoRef& i) { return drop(o).entered(i); });
    c.method(appkit::sel::draggingUpdated, [](runtime::Object& o, const appkit::DraggingInfoRef& i) { return drop(o).updated(i); });
    c.method(appkit::sel::draggingExited, [](runtime::Object& o, const appkit::DraggingInfoRef& i) { drop(o).exited(i); });
    c.method(kDraggingEnded, [](runtime::Object& o, const appkit::DraggingInfoRef& i) {
      if (drop(o).count > 0) {
        drop(o).send("exit", i.get());
        drop(o).count = 0;
      }
    });
    c.method(kPrepareForDragOperation, [](runtime::Object& o, const appkit::DraggingInfoRef&) { return drop(o).count > 0; });
    c.method(appkit::sel::performDragOperation, [](runtime::Object& o, const appkit::DraggingInfoRef& i) { return drop(o).perform(i); });
    return c;
  }();
  return cls;
}

// Registers at once, because enabled starts true.
FileDropView::FileDropView(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  registerForDraggedTypes(draggedTypes());
}

std::vector<std::string> FileDropView::draggedTypes() {
  return {appkit::NSPasteboardTypeFileURL, appkit::NSPasteboardTypeURL, appkit::NSPasteboardTypeString,
          kURIListType, kNetscapeURLType, kPlainTextType};
}

// Turning off unregisters the types, so the platform stops offering drags to this view at all.
// Repeating the current value does nothing.
void FileDropView::setEnabled(bool on) {
  if (on == enabled) return;
  enabled = on;
  if (on) {
    registerForDraggedTypes(draggedTypes());
  } else {
    unregisterDraggedTypes();
  }
}

// Only the two named modes differ; "links" and any other string read links without plain text.
velto::Value::Array FileDropView::read(const appkit::NSDraggingInfo& info) const {
  const appkit::NSPasteboard& pasteboard = appkit::NSPasteboard::withName(info.draggingPasteboard);
  if (accepts == "extensionPackages") return DroppedLinks::extensionPackages(pasteboard);
  return DroppedLinks::items(pasteboard, accepts == "linksAndText");
}

// Picks the first operation the source allows, in the order copy, link, generic. A mask of
// link|generic yields link, and a mask with none of them yields none.
uint64_t FileDropView::operation(const appkit::NSDraggingInfo& info) const {
  uint64_t mask = info.draggingSourceOperationMask;
  for (uint64_t op : {appkit::NSDragOperation::copy, appkit::NSDragOperation::link, appkit::NSDragOperation::generic})
    if (mask & op) return op;
  return appkit::NSDragOperation::none;
}

// The point converts from window to view coordinates; unflipped views measure y from the top.
// Example: height 200 and p.y 50 give y 150. Without info, x and y stay 0.
void FileDropView::send(const char* phase, const appkit::NSDraggingInfo* info, velto::Value::Array items) {
  double x = 0, y = 0;
  if (info) {
    appkit::NSPoint p = convertPointFromView(info->draggingLocation, nullptr);
    x = p.x;
    y = isFlipped() ? p.y : bounds().size.height - p.y;
  }
  onDropUpdate(velto::Value::object(
      {{"phase", phase}, {"x", x}, {"y", y}, {"count", count}, {"items", velto::Value(std::move(items))}}));
}

// The pasteboard is read once just to count items. Disabled or empty drags leave count at 0, which
// makes every later phase silent.
uint64_t FileDropView::entered(const appkit::DraggingInfoRef& info) {
  if (!enabled) {
    count = 0;
    return appkit::NSDragOperation::none;
  }
  count = static_cast<int64_t>(read(*info).size());
  if (count == 0) return appkit::NSDragOperation::none;
  send("enter", info.get());
  return operation(*info);
}

uint64_t FileDropView::updated(const appkit::DraggingInfoRef& info) {
  if (count == 0 || !enabled) return appkit::NSDragOperation::none;
  send("move", info.get());
  return operation(*info);
}

void FileDropView::exited(const appkit::DraggingInfoRef& info) {
  if (count == 0) return;
  send("exit", info.get());
  count = 0;
}

// The pasteboard is read again rather than trusting the entry count. Clearing count afterwards
// keeps draggingEnded from sending a second exit.
bool FileDropView::perform(const appkit::DraggingInfoRef& info) {
  if (count <= 0 || !enabled) {
    count = 0;
    return false;
  }
  velto::Value::Array items = read(*info);
  bool any = !items.empty();
  send("drop", info.get(), std::move(items));
  count = 0;
  return any;
}

// devDrag and devLastFileDrag only return a fixed message and an empty list here. A null accepts
// becomes "links" and a null enabled becomes true.
modules::ModuleDefinition FileDropModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::FileDropNative(), d);
  declared
      .implement("devDrag", [](std::string, std::string, double, double, std::optional<velto::Value::Object>) {
        return std::string("debug builds only");
      })
      .implement("devLastFileDrag", [] { return std::vector<std::string>{}; });
  d.view<FileDropView>([](modules::ViewBuilder<FileDropView>& v) {
    v.events({"onDropUpdate"});
    v.prop("accepts", [](FileDropView& view, std::optional<std::string> accepts) {
       view.accepts = accepts.value_or("links");
     }).prop("enabled", [](FileDropView& view, std::optional<bool> on) { view.setEnabled(on.value_or(true)); });
  });
  declared.finish();
  return d;
}

}  // namespace views
