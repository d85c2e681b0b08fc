// What the input-source key tests share: a key-down of a key code, and the system's key-binding
// class method of the text input context, defined (once per process) to record what it is handed.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/runtime/class.h"

namespace pages::testing {

inline appkit::EventRef keyDown(uint16_t code) {
  appkit::NSEvent::KeyFields fields;
  fields.keyCode = code;
  return appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {0, 0}, 0, 0, 0, fields);
}

// The key codes handed to the text input context's key-binding handling so far. The first call
// gives the system that handling (and the context class, where it has none); it answers false,
// which makes no difference to whether a key counts as consumed.
inline std::vector<uint16_t>& keyBindingsHandled() {
  static std::vector<uint16_t> handed;
  static const bool defined = [] {
    runtime::Class* context = runtime::Class::named("NSTextInputContext");
    if (!context) context = &runtime::Class::define("NSTextInputContext", &runtime::Object::rootClass());
    context->classMethod(runtime::Selector<bool(const appkit::EventRef&)>{"processInputKeyBindings:"},
                         [](runtime::Object&, const appkit::EventRef& event) {
                           handed.push_back(event->keyCode());
                           return false;
                         });
    return true;
  }();
  (void)defined;
  return handed;
}

}  // namespace pages::testing
