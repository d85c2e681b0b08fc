/*
 * Hands Eisu and Kana key-downs to the text input context's key-binding class method, but only
 * when the runtime has that class and it responds to the method. The method's answer is ignored.
 * Keys consumed for WebKit tabs are counted under a mutex until takeWebKitTabKeys reads the count
 * and resets it.
 */
#include "pages/input_source_keys.h"

#include <mutex>

#include "platform/appkit/event.h"
#include "platform/runtime/class.h"

namespace pages::InputSourceKeys {

namespace {

// The text input context's class method; private to the system and possibly missing.
constexpr runtime::Selector<bool(const appkit::EventRef&)> processKeyBindings{"processInputKeyBindings:"};

std::mutex& lock() {
  // The mutex is allocated once and never freed, so it stays usable during static destruction.
  static auto* m = new std::mutex();
  return *m;
}
int64_t webKitTabKeys = 0;

}  // namespace

bool consume(const appkit::EventRef& event) {
  if (!event || !keyCodes.count(event->keyCode())) return false;
  runtime::Class* context = runtime::Class::named("NSTextInputContext");
  if (!context || !context->respondsToClass(processKeyBindings)) return false;
  (void)context->sendClass(processKeyBindings, event);
  return true;
}

bool consumeForWebKitTab(const appkit::EventRef& event) {
  if (!consume(event)) return false;
  std::lock_guard<std::mutex> hold(lock());
  ++webKitTabKeys;
  return true;
}

int64_t takeWebKitTabKeys() {
  std::lock_guard<std::mutex> hold(lock());
  int64_t taken = webKitTabKeys;
  webKitTabKeys = 0;
  return taken;
}

}  // namespace pages::InputSourceKeys
