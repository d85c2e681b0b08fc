// The base of every run-time object: it knows its class and dispatches calls by selector through
// the class's method table (so replaced methods take effect on every instance), answers whether
// it responds to a selector, and carries key-value access (plain and object values), key
// observation (with old and new values and an initial call when asked) and associated values.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"
#include "platform/runtime/class.h"
#include "platform/runtime/selector.h"

namespace runtime {

// Ends its observation when it goes away or is invalidated.
class Observation {
 public:
  virtual ~Observation() = default;
  virtual void invalidate() = 0;
};

// What an observer asks to be told. The old and new values are always filled in; the two flags are
// taken for the platform's shape. `initial` is what changes behaviour.
namespace KeyValueObservingOptions {
inline constexpr unsigned newValue = 1;
inline constexpr unsigned oldValue = 2;
// One call when observing begins, with the current value as the new one.
inline constexpr unsigned initial = 4;
}  // namespace KeyValueObservingOptions

// One change of a key. Plain keys fill the values, object keys the objects. The old value is the
// one the observation last saw (at its start or its previous change); an old object that has gone
// away since reads as null.
struct KeyValueChange {
  std::string key;
  velto::Value oldValue;
  velto::Value newValue;
  std::shared_ptr<Object> oldObject;
  std::shared_ptr<Object> newObject;
  bool initial = false;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  // The root class of every stand-in ("NSObject").
  static Class& rootClass();

  explicit Object(Class& cls = rootClass());
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Class& objectClass() const { return *class_; }
  const std::string& className() const { return class_->name(); }
  bool isKindOf(const Class& cls) const { return class_->isSubclassOf(cls); }
  bool respondsToSelector(std::string_view selector) const { return class_->instancesRespondTo(selector); }

  // Calls the method for the selector. An object that doesn't respond, or a method of another
  // signature, is a programming fault and aborts (check respondsToSelector for optional methods).
  template <typename Sig, typename... Args>
  typename Signature<Sig>::Result send(Selector<Sig> selector, Args&&... args) {
    const SelectorKey key = selectorKey(selector);
    const Class::Resolution found = class_->resolve(key);
    if (!found.body) [[unlikely]] unanswered(selector.name);
    // The cache answers only a method of this very signature, and a method's implementations all
    // have its signature.
    const auto* body = static_cast<const AnyImplementation::Body<Sig>*>(found.body);
    return body->function(*this, std::forward<Args>(args)...);
  }
  // The same by a name known only at run time: obj.send<void(bool)>("setHidden:", true).
  template <typename Sig, typename... Args>
  typename Signature<Sig>::Result send(std::string_view selector, Args&&... args) {
    return send(Selector<Sig>(selector), std::forward<Args>(args)...);
  }
  // True when the object responds to the selector with that very signature.
  template <typename Sig>
  bool responds(Selector<Sig> selector) const {
    return class_->resolve(selectorKey(selector)).method != nullptr;
  }

  // Key-value access through the class's properties. An unknown key reads as null; setting an
  // unknown or read-only key answers false and changes nothing. A set notifies the key's observers.
  velto::Value valueForKey(std::string_view key) const;
  bool setValueForKey(std::string_view key, const velto::Value& value);

  // Observes changes of a key (no initial call). `changed` runs on the thread that made the change.
  [[nodiscard]] std::shared_ptr<Observation> observe(std::string key, std::function<void()> changed);
  // The same with the old and new values (options of KeyValueObservingOptions; with `initial`,
  // one call right away).
  [[nodiscard]] std::shared_ptr<Observation> observe(std::string key, unsigned options,
                                                     std::function<void(const KeyValueChange&)> changed);

  // Key-value access to object-valued keys: null for an unknown key or one without an object
  // getter; a set answers false for an unknown or read-only key and notifies like setValueForKey.
  std::shared_ptr<Object> objectForKey(std::string_view key) const;
  bool setObjectForKey(std::string_view key, const std::shared_ptr<Object>& object);
  // Tells the observers of `key` that it changed; stand-in setters call it.
  void didChangeValue(std::string_view key);

  // Values attached to this object under a key of the caller's (usually the address of a static).
  void setAssociated(const void* key, std::any value);
  // The value under the key, or an empty any.
  std::any associated(const void* key) const;
  template <typename T>
  T associatedOr(const void* key, T fallback) const {
    std::any value = associated(key);
    if (const T* typed = std::any_cast<T>(&value)) return *typed;
    return fallback;
  }

 private:
  struct ObserverEntry;
  class ObservationImpl;
  // The fault of a call the class doesn't answer with the key's signature.
  [[noreturn]] void unanswered(std::string_view selector) const;

  Class* class_;
  mutable std::mutex lock_;
  std::map<const void*, std::any> associated_;
  std::shared_ptr<std::vector<std::shared_ptr<ObserverEntry>>> observers_;
};

using Id = std::shared_ptr<Object>;
using WeakId = std::weak_ptr<Object>;

template <typename Sig, typename... Args>
typename Signature<Sig>::Result Class::sendClass(Selector<Sig> selector, Args&&... args) const {
  return classObject().send(selector, std::forward<Args>(args)...);
}

// A shared pointer to `T` when the object is one, else null.
template <typename T>
std::shared_ptr<T> as(const Id& object) {
  return std::dynamic_pointer_cast<T>(object);
}

}  // namespace runtime
