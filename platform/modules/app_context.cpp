/*
 * Implements AppContext. Each call first checks the one-way valid flag under lock_, then reads the
 * runtime's Shared under its own lock. Sinks and runners are copied out so they are called with no
 * lock held.
 */
#include "platform/modules/app_context.h"

#include <algorithm>

#include "platform/appkit/view.h"
#include "platform/modules/app_context_shared.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/view.h"

namespace modules {

AppContext::AppContext(std::shared_ptr<Shared> shared, uint64_t generation)
    : shared_(std::move(shared)), generation_(generation) {}

bool AppContext::isValid() const {
  std::lock_guard guard(lock_);
  return valid_;
}

void AppContext::invalidate() {
  std::lock_guard guard(lock_);
  valid_ = false;
}

std::shared_ptr<View> AppContext::findView(int64_t tag) const {
  // Validity and the view map are read under separate locks, so an invalidate can land between
  // them.
  if (!isValid()) return nullptr;
  std::lock_guard guard(shared_->lock);
  auto it = shared_->views.find(tag);
  return it == shared_->views.end() ? nullptr : it->second.view;
}

std::shared_ptr<appkit::NSView> AppContext::viewForTag(int64_t tag) const {
  if (UIManager* manager = uiManager())
    if (auto view = manager->viewForReactTag(tag)) return view;
  return std::dynamic_pointer_cast<appkit::NSView>(findView(tag));
}

void AppContext::emit(const std::string& module, const std::string& event, const velto::Value& body) const {
  if (!isValid()) return;
  EventSink sink;
  {
    std::lock_guard guard(shared_->lock);
    sink = shared_->eventSink;
  }
  if (sink) sink(module, event, body);
}

void AppContext::emitViewEvent(int64_t tag, const std::string& event, const velto::Value& body) const {
  if (!isValid()) return;
  ViewEventSink sink;
  {
    std::lock_guard guard(shared_->lock);
    auto it = shared_->views.find(tag);
    if (it == shared_->views.end()) return;
    const auto& events = it->second.definition->events;
    // An event the view's definition does not declare is dropped without reaching the sink.
    if (std::find(events.begin(), events.end(), event) == events.end()) return;
    sink = shared_->viewEventSink;
  }
  if (sink) sink(tag, event, body);
}

void AppContext::executeOnJavaScriptThread(std::function<void()> task) const {
  if (!task || !isValid()) return;
  JavaScriptThreadRunner runner;
  {
    std::lock_guard guard(shared_->lock);
    runner = shared_->javaScriptThread;
  }
  if (!runner) return;
  // Empty unless this context is owned by a shared_ptr, in which case the task is never run.
  std::weak_ptr<const AppContext> weak = weak_from_this();
  runner([weak, task = std::move(task)] {
    auto context = weak.lock();
    // Checked again when the task's turn comes: a context invalidated in between drops it.
    if (context && context->isValid()) task();
  });
}

UIManager* AppContext::uiManager() const {
  if (!isValid()) return nullptr;
  std::lock_guard guard(shared_->lock);
  return shared_->uiManager;
}

}  // namespace modules
