// The browser program with one test-only module added, VeltoFocusProbe, which plays the user, the
// menu bar and the UI framework's text input around focus: `openWindow` opens an app window
// through the window registry and answers its number; its view, VeltoFocusProbeField, stands for
// the UI's address input (a text field edited through an editor of the UI framework's field
// editor class, which the UI framework isn't here to provide); `focusField` and `focusPage` put
// focus in the field or on the window's engine page as a click would; `type` types on the
// keyboard; `command` begins the focus handoff a focus-moving menu command begins and answers its
// generation; `activate` brings the browser forward; `menuPaste` chooses Paste from the menu bar; `fieldState`, `firstResponder` and
// `beeps` read back what happened. `click`, `hold` and `release` press in a window, and
// `windowState`, `serverOwnsPress` and `dragCounts` tell how its drag regions took the presses.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/diagnostics/activation_guards.h"
#include "host/process_entry.h"
#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/window.h"
#include "platform/appkit/display_link.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/app_context.h"
#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/ui_runtime_testing.h"
#include "platform/modules/view.h"
#include "shell/focus/focus_handoff.h"
#include "shell/focus/inline_completion.h"
#include "shell/focus/server_window_drag.h"
#include "platform/appkit/drag_region.h"
#include "shell/windows/window_manager_testing.h"

namespace {

std::vector<appkit::WindowRef>& windows() {
  static auto* list = new std::vector<appkit::WindowRef>();
  return *list;
}

appkit::WindowRef windowNumbered(int64_t number) {
  for (const auto& window : windows())
    if (window && window->windowNumber() == number) return window;
  return nullptr;
}

// The UI framework's single-line input: a text field whose editor is its own instance of the
// framework's field editor class, first responder while the field is edited.
class AddressField : public appkit::NSTextField {
 public:
  static runtime::Class& runtimeClass() {
    static runtime::Class& cls = [] () -> runtime::Class& {
      runtime::Class::named(InlineKeep::kEditorClass, &appkit::NSTextView::runtimeClass());
      runtime::Class& c = runtime::Class::define("VeltoProbeAddressField", &appkit::NSTextField::runtimeClass());
      c.method(appkit::sel::currentEditor, [](runtime::Object& o) -> runtime::Id {
        auto& field = static_cast<AddressField&>(o);
        auto window = field.window();
        auto first = window ? window->firstResponder() : nullptr;
        if (!first || (first.get() != field.editor_.get() && first.get() != &field)) return nullptr;
        return field.editor_;
      });
      c.method(appkit::sel::becomeFirstResponder, [](runtime::Object& o) {
        auto& field = static_cast<AddressField&>(o);
        std::weak_ptr<runtime::Object> weak = field.shared_from_this();
        dispatch::Queue::main().async([weak] {
          auto self = std::static_pointer_cast<AddressField>(weak.lock());
          auto window = self ? self->window() : nullptr;
          if (window && window->firstResponder().get() == self.get()) window->makeFirstResponder(self->editor_);
        });
        return true;
      });
      c.method(appkit::sel::selectText, [](runtime::Object& o, const runtime::Id&) {
        auto& field = static_cast<AddressField&>(o);
        if (auto window = field.window()) window->makeFirstResponder(field.editor_);
      });
      return c;
    }();
    return cls;
  }
  AddressField() : appkit::NSTextField(runtimeClass()) {
    editor_ = std::make_shared<appkit::NSTextView>(*runtime::Class::named(InlineKeep::kEditorClass));
    editor_->isFieldEditor = true;
  }
  void didMakeEditor() { editor_->setDelegate(shared_from_this()); }
  appkit::TextViewRef editor_;
};

class FieldView : public modules::ReactView, public modules::View {
 public:
  explicit FieldView(std::shared_ptr<modules::AppContext> context) : modules::View(std::move(context)) {}
  void didMake() override {
    field = std::make_shared<AddressField>();
    field->didMakeEditor();
    field->setFrame(appkit::NSRect::make(0, 0, 300, 24));
    field->addSubview(field->editor_);
    addSubview(field);
  }
  std::shared_ptr<AddressField> field;
};

std::shared_ptr<FieldView> fieldOf(const std::shared_ptr<modules::AppContext>& context, int64_t tag) {
  return context ? context->findView<FieldView>(tag) : nullptr;
}

appkit::ViewRef pageIn(const appkit::ViewRef& view) {
  if (!view) return nullptr;
  if (FocusHandoff::isPageView(view)) return view;
  for (const auto& sub : view->subviews())
    if (auto page = pageIn(sub)) return page;
  return nullptr;
}

std::string firstResponderOf(const appkit::WindowRef& window) {
  auto first = window ? window->firstResponder() : nullptr;
  if (!first) return "none";
  if (first.get() == window.get()) return "window";
  return first->className();
}

// ---- Window drags: the user presses, holds and releases at points given from the window's top
// (x, distance below the top edge); the window's state and the drag regions' answers come back.
double eventTime() { return appkit::CACurrentMediaTime(); }

appkit::NSPoint fromTop(const appkit::WindowRef& window, double x, double below) {
  return appkit::NSPoint{x, window->frame().height() - below};
}

void addWindowDragFunctions(modules::ModuleDefinition& d) {
  using appkit::NSEventType;
  d.asyncFunction("click", dispatch::Queue::main(), [](int64_t number, double x, double below, int64_t clicks) {
    auto window = windowNumbered(number);
    if (!window) return false;
    appkit::testing::click(window, fromTop(window, x, below), 0, static_cast<long>(clicks));
    return true;
  });
  // A press whose release comes later (`release`).
  d.asyncFunction("hold", dispatch::Queue::main(), [](int64_t number, double x, double below) {
    auto window = windowNumbered(number);
    if (!window) return false;
    appkit::NSApplication::shared().postEvent(appkit::NSEvent::mouseEvent(
        NSEventType::leftMouseDown, fromTop(window, x, below), 0, eventTime(), window->windowNumber(), 1));
    return true;
  });
  d.asyncFunction("release", dispatch::Queue::main(), [](int64_t number, double x, double below) {
    auto window = windowNumbered(number);
    if (!window) return false;
    appkit::NSApplication::shared().postEvent(appkit::NSEvent::mouseEvent(
        NSEventType::leftMouseUp, fromTop(window, x, below), 0, eventTime(), window->windowNumber(), 1));
    return true;
  });
  d.asyncFunction("windowState", dispatch::Queue::main(), [](int64_t number) -> velto::Value {
    auto window = windowNumbered(number);
    if (!window) return velto::Value();
    return velto::Value::object({{"zoomed", window->isZoomed()}, {"miniaturized", window->isMiniaturized()}});
  });
  d.asyncFunction("serverOwnsPress", dispatch::Queue::main(), [](int64_t number, double x, double below) {
    auto window = windowNumbered(number);
    return window && ServerWindowDrag::serverOwnsPress(window, fromTop(window, x, below));
  });
  d.asyncFunction("dragCounts", dispatch::Queue::main(), [] {
    return velto::Value::object({{"rebuilt", ServerWindowDrag::counts().rebuilds > 0},
                                 {"systemDrags", static_cast<int64_t>(appkit::testing::windowServerDrags())}});
  });
}

class FocusProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoFocusProbe");
    d.asyncFunction("openWindow", dispatch::Queue::main(), [](std::string appWindowId) {
      appkit::WindowRef window = window_management::testing::openWindow(appWindowId, std::nullopt);
      if (!window) return int64_t{0};
      windows().push_back(window);
      return static_cast<int64_t>(window->windowNumber());
    });
    // The user brings the browser forward with the window key (a background instance pretends).
    d.asyncFunction("activate", dispatch::Queue::main(), [](int64_t number) {
      auto window = windowNumbered(number);
      if (!window) return false;
      velto_host::SetAppActive(true);
      window->makeKeyAndOrderFront(nullptr);
      return appkit::NSApplication::shared().keyWindow() == window;
    });
    std::weak_ptr<modules::Module> weak = weak_from_this();
    d.asyncFunction("focusField", dispatch::Queue::main(), [weak](int64_t tag) {
      auto self = weak.lock();
      auto view = fieldOf(self ? self->appContext() : nullptr, tag);
      if (!view || !view->window()) return false;
      view->field->selectText(nullptr);
      return view->window()->firstResponder() == view->field->editor_;
    });
    d.asyncFunction("fieldState", dispatch::Queue::main(), [weak](int64_t tag) -> velto::Value {
      auto self = weak.lock();
      auto view = fieldOf(self ? self->appContext() : nullptr, tag);
      if (!view) return velto::Value();
      auto editor = view->field->editor_;
      appkit::NSRange sel = editor->selectedRange();
      bool focused = view->window() && view->window()->firstResponder() == editor;
      return velto::Value::object({{"text", editor->string()},
                                   {"selection", velto::Value::Array{velto::Value(static_cast<int64_t>(sel.location)),
                                                                     velto::Value(static_cast<int64_t>(sel.length))}},
                                   {"focused", focused}});
    });
    d.asyncFunction("focusPage", dispatch::Queue::main(), [](int64_t number) {
      auto window = windowNumbered(number);
      auto page = window ? pageIn(window->contentView()) : nullptr;
      if (page) window->makeFirstResponder(page);
      return firstResponderOf(window);
    });
    d.asyncFunction("firstResponder", dispatch::Queue::main(),
                    [](int64_t number) { return firstResponderOf(windowNumbered(number)); });
    d.asyncFunction("type", dispatch::Queue::main(), [](std::string text) {
      appkit::testing::typeText(text);
      return true;
    });
    d.asyncFunction("command", dispatch::Queue::main(), [](int64_t number) {
      FocusHandoff::shared().begin(windowNumbered(number));
      return FocusHandoff::takeBegun().value_or(0);
    });
    d.asyncFunction("menuPaste", dispatch::Queue::main(), [] { return FocusHandoff::shared().defers("paste:"); });
    d.asyncFunction("beeps", dispatch::Queue::main(), [] { return static_cast<int64_t>(appkit::testing::beeps()); });
    addWindowDragFunctions(d);
    d.view<FieldView>([](modules::ViewBuilder<FieldView>&) {});
    return d;
  }
};

}  // namespace

int main(int argc, char** argv) {
  modules::testing::addModuleClass(modules::ModuleClass::of<FocusProbeModule>("FocusProbeModule"));
  velto_host::Main(argc, argv);
}
