// The connection of module instances and views to one run of the UI runtime: it carries their
// events to the UI and finds mounted views by tag. A reload or stop of the runtime invalidates it;
// modules and views hold it weakly, so theirs is gone from then on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/value.h"

namespace modules {

class Module;
class UIRuntime;
class View;

class AppContext {
 public:
  using EventSink = std::function<void(const std::string& module, const std::string& event,
                                       const velto::Value& body)>;
  using ViewEventSink = std::function<void(int64_t tag, const std::string& event, const velto::Value& body)>;

  // The runtime run this context belongs to (1 for the first start, +1 for each reload).
  uint64_t generation() const { return generation_; }
  bool isValid() const;

  // A mounted view of this run by tag; none when no view has it.
  std::shared_ptr<View> findView(int64_t tag) const;
  template <typename V>
  std::shared_ptr<V> findView(int64_t tag) const {
    return std::dynamic_pointer_cast<V>(findView(tag));
  }

  // Emits a module event to the UI (Module::sendEvent checks listeners first).
  void emit(const std::string& module, const std::string& event, const velto::Value& body) const;
  void emitViewEvent(int64_t tag, const std::string& event, const velto::Value& body) const;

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
