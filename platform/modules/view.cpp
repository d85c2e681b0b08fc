/*
 * Implements View's event dispatch through a weakly held app context.
 */
#include "platform/modules/view.h"

#include "platform/modules/app_context.h"

namespace modules {

View::View(std::shared_ptr<AppContext> appContext) : appContext_(std::move(appContext)) {}

View::~View() = default;

void View::dispatchEvent(const std::string& eventName, velto::Value payload) {
  auto context = appContext_.lock();
  // Dropped before mounting (tag 0), or once the context has expired or reports itself invalid.
  if (!context || !context->isValid() || tag_ == 0) return;
  context->emitViewEvent(tag_, eventName, payload);
}

}  // namespace modules
