/*
 * Gives a module its app context, name and listener counts, and sends its events through that
 * context only when every check passes.
 */
#include "platform/modules/module.h"

#include <algorithm>

#include "platform/modules/app_context.h"

namespace modules {

Module::~Module() = default;

std::shared_ptr<AppContext> Module::appContext() const {
  auto context = appContext_.lock();
  // A context that still exists but is no longer valid counts as gone.
  if (context && !context->isValid()) return nullptr;
  return context;
}

void Module::sendEvent(std::string_view eventName, velto::Value body) {
  auto context = appContext();
  // definition_ stays unset until the runtime has read the definition, so events sent before that
  // are dropped.
  if (!context || !definition_) return;
  const auto& events = definition_->eventNames();
  if (std::find(events.begin(), events.end(), eventName) == events.end()) return;
  if (listenerCount(eventName) <= 0) return;
  context->emit(definition_->moduleName(), std::string(eventName), body);
}

const std::string& Module::moduleName() const {
  static const std::string none;
  return definition_ ? definition_->moduleName() : none;
}

int Module::listenerCount(std::string_view eventName) const {
  std::lock_guard guard(listenersLock_);
  // An event with no entry has 0 listeners.
  auto it = listeners_.find(eventName);
  return it == listeners_.end() ? 0 : it->second;
}

}  // namespace modules
