// The browser program with one test-only module, VeltoToolkitProbe, that plays the user over the
// UI's own views for a bundle: it opens an app window through the window host, moves the
// pointer, presses without releasing, opens a menu from the keyboard, scrolls, pastes copied
// HTML into the UI's plain-text input, presses Return in it, and reads back what the view tree shows: the touches
// of the root's touch handler, the glide animations of a view's layer and the view a click
// at a view's centre hits.
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "host/process_entry.h"
#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/app_context.h"
#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/multiline_text_input.h"
#include "platform/modules/rct_image_view.h"
#include "platform/modules/text_input.h"
#include "platform/modules/text_view.h"
#include "platform/modules/touch_handler.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime_testing.h"
#include "host/windows/interface_scale.h"
#include "shell/windows/window_manager_testing.h"
#include "uikit-adaptations/plain_paste_editor.h"

namespace {

using appkit::NSPoint;

class ToolkitProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoToolkitProbe");
    auto main = dispatch::Queue::main();
    d.asyncFunction("openWindow", main, [](std::string appWindowId) {
      appkit::WindowRef window = window_management::testing::openWindow(appWindowId, std::nullopt);
      return static_cast<int64_t>(window ? window->windowNumber() : 0);
    });
    // The pointer to a point of a view (from its top left), or out of every view.
    d.asyncFunction("movePointer", main, [this](int64_t tag, double x, double y) {
      auto view = viewOf(tag);
      if (!view || !view->window()) return false;
      appkit::testing::movePointer(view->window(), view->convertPointToView({x, y}, nullptr));
      return true;
    });
    // A press of the left (0) or right (1) button at a view's centre whose release never comes.
    d.asyncFunction("press", main, [this](int64_t tag, int64_t button) {
      auto at = centreOf(tag);
      if (!at) return false;
      auto type = button == 1 ? appkit::NSEventType::rightMouseDown : appkit::NSEventType::leftMouseDown;
      appkit::NSApplication::shared().postEvent(
          appkit::NSEvent::mouseEvent(type, at->second, 0, 0, at->first->windowNumber(), 1));
      return true;
    });
    // A column in the view, as the UI's scroll view would be: 1000 points of content.
    d.asyncFunction("addColumn", main, [this](int64_t tag) {
      appkit::ViewRef view = viewOf(tag);
      if (!view) return false;
      auto column = appkit::NSScrollView::make({{0, 0}, view->bounds().size});
      column->setDocumentView(appkit::NSView::make({{0, 0}, {view->bounds().size.width, 1000}}));
      view->addSubview(column);
      return true;
    });
    // The user opening the main menu from the keyboard: its menu loop begins tracking (a
    // background instance pops up no menu of its own, so the probe plays the loop's start).
    d.asyncFunction("openMenu", main, [] {
      auto menu = appkit::NSApplication::shared().mainMenu();
      if (!menu) menu = appkit::NSMenu::make("Main");
      foundation::NotificationCenter::defaultCenter().post(appkit::NSMenuDidBeginTrackingNotification, menu.get());
      return true;
    });
    d.asyncFunction("wheel", main, [this](int64_t tag, double x, double y) {
      auto view = viewOf(tag);
      if (!view || !view->window()) return false;
      appkit::testing::scroll(view->window(), view->convertPointToView({x, y}, nullptr), 0, -3, false);
      return true;
    });
    // "phase tag" of every touch the root's handler dispatched, and the count of touches
    // cancelled without their release.
    d.asyncFunction("touches", main, [this](int64_t tag) -> velto::Value {
      auto view = viewOf(tag);
      runtime::Id handler = view ? modules::TouchHandler::runtimeClass().sendClass(
                                       modules::sel::touchHandlerForView, runtime::Id(view))
                                 : nullptr;
      auto touches = std::dynamic_pointer_cast<modules::TouchHandler>(handler);
      velto::Value::Array phases;
      if (touches)
        for (const auto& t : touches->touches()) phases.push_back(velto::Value(t.phase + " " + std::to_string(t.reactTag)));
      velto::Value count =
          modules::TouchHandler::runtimeClass().classObject().valueForKey("velto_touchesCancelledWithoutRelease");
      return velto::Value::object({{"touches", velto::Value(phases)}, {"cancelledWithoutRelease", count}});
    });
    d.asyncFunction("animationKeys", main, [this](int64_t tag) -> velto::Value {
      velto::Value::Array keys;
      if (auto view = viewOf(tag); view && view->layer())
        for (const auto& k : view->layer()->animationKeys()) keys.push_back(velto::Value(k));
      return velto::Value(keys);
    });
    // The UI tag of the view a click at the centre of the view's model frame hits (0: none).
    d.asyncFunction("hitAtCentreOf", main, [this](int64_t tag) -> int64_t {
      auto at = centreOf(tag);
      if (!at) return -1;
      auto hit = at->first->frameView()->hitTest(at->second);
      for (auto v = hit; v; v = v->superview())
        if (auto* react = dynamic_cast<modules::ReactView*>(v.get())) return react->reactTag();
      return 0;
    });
    // Copied HTML pasted into the UI's single-line input: the input is focused as a click would,
    // the paste goes to the editor it edits with, then one undo. Answers the editor's class, the
    // text after the paste and after the undo.
    d.asyncFunction("pasteHTMLInto", main, [this](int64_t tag, std::string html) -> velto::Value {
      auto input = std::dynamic_pointer_cast<modules::SinglelineTextInputView>(viewOf(tag));
      auto window = input ? input->window() : nullptr;
      if (!window) return velto::Value();
      auto field = input->backedTextInputView();
      window->makeFirstResponder(field);
      auto editor = field->currentEditor();
      if (!editor) return velto::Value();
      auto& board = appkit::NSPasteboard::generalPasteboard();
      board.clearContents();
      board.setData(html, appkit::NSPasteboardTypeHTML);
      editor->send(uikit::paste::sel::paste, runtime::Id());
      std::string pasted = editor->string();
      editor->send(appkit::sel::undo, runtime::Id());
      return velto::Value::object({{"editor", velto::Value(editor->className())},
                                   {"pasted", velto::Value(pasted)},
                                   {"undone", velto::Value(editor->string())}});
    });
    // Return pressed in the input's window, as the keyboard would.
    d.asyncFunction("pressReturn", main, [this](int64_t tag) {
      auto input = std::dynamic_pointer_cast<modules::SinglelineTextInputView>(viewOf(tag));
      auto window = input ? input->window() : nullptr;
      if (!window) return false;
      appkit::NSEvent::KeyFields fields{"\r", "\r", 36, false};
      appkit::NSApplication::shared().postEvent(
          appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, 0, 0, window->windowNumber(), fields));
      return true;
    });
    // What the looks of a view show: a Text's lift (how far its inner text view sits above the
    // frame layout gave it), a field's growth over its input, an image view's reloads, a layer's
    // contents scale.
    d.asyncFunction("looks", main, [this](int64_t tag) -> velto::Value {
      auto view = viewOf(tag);
      if (!view) return velto::Value();
      velto::Value::Object out;
      if (auto text = std::dynamic_pointer_cast<modules::RCTTextView>(view); text && text->textView())
        out["lift"] = velto::Value(std::round((text->contentFrame().minY() - text->textView()->frame().minY()) * 100) / 100);
      if (auto input = std::dynamic_pointer_cast<modules::SinglelineTextInputView>(view))
        out["fieldGrowth"] = velto::Value(
            std::round((input->backedTextInputView()->frame().height() - input->bounds().height()) * 100) / 100);
      if (auto image = std::dynamic_pointer_cast<modules::RCTImageView>(view))
        out["reloads"] = velto::Value(static_cast<int64_t>(image->reloads()));
      if (view->layer()) {
        out["contentsScale"] = velto::Value(view->layer()->contentsScale);
        out["hasContents"] = velto::Value(view->layer()->contents != nullptr);
      }

      return velto::Value(out);
    });
    // The UI's zoom, as the user sets it.
    d.asyncFunction("setInterfaceScale", main, [](double scale) {
      VeltoInterfaceScale::setScale(scale);
      return VeltoInterfaceScale::scale();
    });
    // Focuses the UI's multi-line input and presses Return in it; answers its text after.
    d.asyncFunction("returnInMultiline", main, [this](int64_t tag) -> velto::Value {
      auto input = std::dynamic_pointer_cast<modules::MultilineTextInputView>(viewOf(tag));
      auto window = input ? input->window() : nullptr;
      if (!window) return velto::Value();
      window->makeFirstResponder(input->backedTextInputView());
      appkit::NSEvent::KeyFields fields{"\r", "\r", 36, false};
      appkit::NSApplication::shared().sendEvent(
          appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, 0, 0, window->windowNumber(), fields));
      return velto::Value(input->backedTextInputView()->string());
    });
    // Whether the UI's single-line input is still being edited.
    d.asyncFunction("editing", main, [this](int64_t tag) {
      auto input = std::dynamic_pointer_cast<modules::SinglelineTextInputView>(viewOf(tag));
      auto window = input ? input->window() : nullptr;
      auto editor = input ? input->backedTextInputView()->currentEditor() : nullptr;
      return window && editor && window->firstResponder() == editor;
    });
    return d;
  }

 private:
  appkit::ViewRef viewOf(int64_t tag) const {
    auto context = appContext();
    modules::UIManager* manager = context ? context->uiManager() : nullptr;
    return manager ? manager->viewForReactTag(tag) : nullptr;
  }
  std::optional<std::pair<appkit::WindowRef, NSPoint>> centreOf(int64_t tag) const {
    auto view = viewOf(tag);
    if (!view || !view->window()) return std::nullopt;
    auto b = view->bounds();
    return std::pair{view->window(),
                     view->convertPointToView({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, nullptr)};
  }
};

}  // namespace

int main(int argc, char** argv) {
  modules::testing::addModuleClass(modules::ModuleClass::of<ToolkitProbeModule>("ToolkitProbeModule"));
  velto_host::Main(argc, argv);
}
