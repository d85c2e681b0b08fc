// The connection of module instances and views to one run of the UI runtime: it carries their
// events to the UI, finds mounted views by tag, reaches the UI manager and runs work on the UI's
// JavaScript thread. A reload or stop of the runtime invalidates it; modules and views hold it
// weakly, so theirs is gone from then on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/value.h"

namespace appkit {
class NSView;
}

namespace modules {

class Module;
class UIManager;
class UIRuntime;
class View;

class AppContext : public std::enable_shared_from_this<AppContext> {
 public:
  using EventSink = std::function<void(const std::string& module, const std::string& event,
                                       const velto::Value& body)>;
  using ViewEventSink = std::function<void(int64_t tag, const std::string& event, const velto::Value& body)>;
  // Runs a task on the JavaScript thread, after what is queued there already.
  using JavaScriptThreadRunner = std::function<void(std::function<void()> task)>;

  // The runtime run this context belongs to (1 for the first start, +1 for each reload).
  uint64_t generation() const { return generation_; }
  bool isValid() const;

  // A mounted view of this run by tag; none when no view has it.
  std::shared_ptr<View> findView(int64_t tag) const;
  template <typename V>
  std::shared_ptr<V> findView(int64_t tag) const {
    return std::dynamic_pointer_cast<V>(findView(tag));
  }
  // The AppKit view the UI placed under a tag: the view tree's, else a mounted module view that
  // is one; none when neither is, or once this context is invalid.
  std::shared_ptr<appkit::NSView> viewForTag(int64_t tag) const;

  // Emits a module event to the UI (Module::sendEvent checks listeners first).
  void emit(const std::string& module, const std::string& event, const velto::Value& body) const;
  void emitViewEvent(int64_t tag, const std::string& event, const velto::Value& body) const;

  // Runs `task` on the UI's JavaScript thread. Dropped, not run, when there is no JavaScript
  // thread or when this context is no longer valid by the time the task's turn comes.
  void executeOnJavaScriptThread(std::function<void()> task) const;
  // The view tree of the runtime (main thread only); none once this context is invalid.
  UIManager* uiManager() const;

  struct Shared;
  AppContext(std::shared_ptr<Shared> shared, uint64_t generation);

 private:
  friend class UIRuntime;
  void invalidate();
  std::shared_ptr<Shared> shared_;
  uint64_t generation_;
  mutable std::mutex lock_;
  bool valid_ = true;
};

}  // namespace modules
