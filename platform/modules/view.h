// The framework's part of a native view that the UI mounts by its module's name: the tag the UI
// gives it, its app context, and its events. A view class derives from it and from the platform
// view it draws in (modules::ReactView, to behave as the UI's views do); the module's definition
// declares it with ModuleDefinition::view<V>(). The UI manager sets its frame from the UI's
// layout; a view that keeps its own subviews at its bounds observes its "frame" key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/value.h"

namespace modules {

class AppContext;
class UIRuntime;

class View {
 public:
  explicit View(std::shared_ptr<AppContext> appContext);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The UI's tag of the mounted view (0 until mounted).
  int64_t tag() const { return tag_; }
  std::shared_ptr<AppContext> appContext() const { return appContext_.lock(); }

  // Sends a view event to the UI's handler of that event on this view; dropped when the view's
  // definition lacks the event or the runtime has gone.
  void dispatchEvent(const std::string& eventName, velto::Value payload = velto::Value::object());

  // Called once the new view is owned by a shared pointer, for what the constructor can't do yet
  // (adding its own subviews, which hold it weakly).
  virtual void didMake() {}

 private:
  friend class UIRuntime;
  std::weak_ptr<AppContext> appContext_;
  int64_t tag_ = 0;
};

// A view's dispatcher of one of its events, kept as a member: `onPageEvent(payload)`.
class EventDispatcher {
 public:
  EventDispatcher(View* view, std::string eventName) : view_(view), name_(std::move(eventName)) {}
  void operator()(velto::Value payload) const { view_->dispatchEvent(name_, std::move(payload)); }
  const std::string& eventName() const { return name_; }

 private:
  View* view_;
  std::string name_;
};

}  // namespace modules
