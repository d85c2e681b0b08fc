// A run-time class: registered by name with its superclass, holding its methods by selector name
// as replaceable implementations and the keys it answers for key-value access. Each class has a
// metaclass that holds its class methods the same way, and a class object that receives them.
// Classes live for the process; looking one up by name is how code reaches classes it does not
// link against. A call by selector goes through the class's call cache, so it costs a hash of the
// selector's address rather than a walk up the class chain.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/value.h"
#include "platform/runtime/selector.h"

namespace runtime {

// One method of one class. Its implementation can be swapped at any time; a call already running
// keeps the implementation it started with (every implementation a method has held stays alive
// for the process, so calls read the current one without a lock or a reference count).
class Method {
 public:
  Method(std::string selector, AnyImplementation implementation);

  const std::string& selector() const { return selector_; }
  std::type_index signature() const { return signature_; }
  // What the platform reports for the method (platform/runtime/type_encoding.h); it stays the
  // method's own when an implementation is swapped.
  const std::string& typeEncoding() const { return typeEncoding_; }
  unsigned numberOfArguments() const { return numberOfArguments_; }
  AnyImplementation implementation() const;
  // Installs `implementation` and answers the previous one. A different signature is a programming
  // fault and aborts.
  AnyImplementation setImplementation(AnyImplementation implementation);
  // The current implementation's body as a call reads it; its signature is the method's.
  const AnyImplementation::BodyBase* body() const { return body_.load(std::memory_order_acquire); }

 private:
  const std::string selector_;
  const std::type_index signature_;
  const std::string typeEncoding_;
  const unsigned numberOfArguments_;
  mutable std::mutex lock_;
  AnyImplementation implementation_;
  std::atomic<const AnyImplementation::BodyBase*> body_;
  // The implementations replaced so far, kept for calls that may still be running them.
  std::vector<AnyImplementation> replaced_;
};

class Class {
 public:
  using Getter = std::function<velto::Value(const Object&)>;
  using Setter = std::function<void(Object&, const velto::Value&)>;
  // Keys whose values are run-time objects (a window's first responder).
  using ObjectGetter = std::function<std::shared_ptr<Object>(const Object&)>;
  using ObjectSetter = std::function<void(Object&, const std::shared_ptr<Object>&)>;

  // Registers a new class. A second class of the same name is a programming fault and aborts.
  static Class& define(std::string name, Class* superclass);
  // The class registered under `name`, or null.
  static Class* named(std::string_view name);
  // The class registered under `name`, defined with `superclass` when it doesn't exist yet.
  static Class& named(std::string name, Class* superclass);

  const std::string& name() const { return name_; }
  Class* superclass() const { return superclass_; }
  // True for the class itself and every class below it.
  bool isSubclassOf(const Class& other) const;

  // The method the class answers for `selector`: its own or the nearest inherited one; null when
  // none. The pointer stays valid for the process.
  Method* instanceMethod(std::string_view selector) const;
  // Only a method this class defines itself.
  Method* ownMethod(std::string_view selector) const;
  bool instancesRespondTo(std::string_view selector) const { return instanceMethod(selector) != nullptr; }
  // Adds a method to this class; false (and no change) when the class defines the selector itself.
  // A method it only inherits is overridden here and in subclasses, never in the superclass.
  bool addMethod(std::string_view selector, AnyImplementation implementation);

  // What a call of a selector reaches: the method (as instanceMethod) and its current
  // implementation's body, both null when the class doesn't answer the selector with the key's
  // signature. Answered from the class's call cache, which a method added or an implementation
  // replaced in any class invalidates.
  struct Resolution {
    Method* method;
    const AnyImplementation::BodyBase* body;
  };
  Resolution resolve(SelectorKey key) const;

  // Typed convenience for definitions: cls.method(kSetLevel, [](Object& self, long level) {...}).
  template <typename Sig, typename F>
  Class& method(Selector<Sig> selector, F&& function) {
    addMethod(selector.name, AnyImplementation::of<Sig>(Implementation<Sig>(std::forward<F>(function))));
    return *this;
  }

  // A key answered by key-value access. A key without a setter is read-only.
  Class& property(std::string key, Getter getter, Setter setter = {});
  struct Property {
    Getter getter;
    Setter setter;
    ObjectGetter objectGetter;
    ObjectSetter objectSetter;
  };
  // Own or inherited; null when no class on the way defines it.
  const Property* findProperty(std::string_view key) const;

  // Selector names this class defines itself, in name order (for diagnostics and tests).
  std::vector<std::string> ownSelectors() const;

  // A key whose value is an object; it shares the key's entry with a plain getter and setter.
  Class& objectProperty(std::string key, ObjectGetter getter, ObjectSetter setter = {});

  // ---- Class methods
  // The metaclass holds the class methods as its instance methods; its superclass is the
  // superclass's metaclass, so class methods are inherited and replaced like instance methods
  // (ReplaceMethod on &cls.metaclass()). A metaclass is not registered by name.
  Class& metaclass() const { return *metaclass_; }
  bool isMetaclass() const { return instanceClass_ != nullptr; }
  // For a metaclass, the class whose class methods it holds; null for an ordinary class.
  Class* instanceClass() const { return instanceClass_; }
  // The object that receives the class methods (its class is the metaclass); made on first use
  // and kept for the process.
  Object& classObject() const {
    if (Object* object = classObjectPointer_.load(std::memory_order_acquire)) return *object;
    return *classObjectRef();
  }
  std::shared_ptr<Object> classObjectRef() const;
  // The class whose class object `object` is, or null when it is an ordinary instance.
  static Class* ofClassObject(const Object& object);

  Method* classMethod(std::string_view selector) const { return metaclass_->instanceMethod(selector); }
  bool respondsToClassSelector(std::string_view selector) const { return classMethod(selector) != nullptr; }
  bool addClassMethod(std::string_view selector, AnyImplementation implementation) {
    return metaclass_->addMethod(selector, std::move(implementation));
  }
  // cls.classMethod(kIsPageView, [](Object& classObject, const Id& view) {...}).
  template <typename Sig, typename F>
  Class& classMethod(Selector<Sig> selector, F&& function) {
    addClassMethod(selector.name, AnyImplementation::of<Sig>(Implementation<Sig>(std::forward<F>(function))));
    return *this;
  }
  // Calls a class method; a class that doesn't answer it is a programming fault and aborts.
  template <typename Sig, typename... Args>
  typename Signature<Sig>::Result sendClass(Selector<Sig> selector, Args&&... args) const;
  // True when the class answers the class method with that very signature.
  template <typename Sig>
  bool respondsToClass(Selector<Sig> selector) const {
    return metaclass_->resolve(selectorKey(selector)).method != nullptr;
  }

 private:
  friend class Method;
  // The cache is open addressing over slots that each hold one key and what it resolved to, as
  // of a generation of the whole runtime's methods, at most half full. A slot's key is written
  // once and published by its characters' address; its answer is rewritten under the cache lock
  // when a later generation resolves the key again. The slots' address and the base-2 logarithm
  // of their number share one word (slots are aligned to 64, the logarithm stays below 16), so a
  // call reads both at once. A full table is replaced by a copy twice its size; the old one stays
  // for readers still in it, whose answers there go stale with the next generation.
  struct alignas(64) CacheSlot {
    std::atomic<const char*> chars{nullptr};  // null: empty
    size_t length = 0;
    const std::type_info* signature = nullptr;
    std::atomic<uint64_t> generation{0};
    std::atomic<Method*> method{nullptr};
    std::atomic<const AnyImplementation::BodyBase*> body{nullptr};
  };
  static constexpr uintptr_t kCacheBitsMask = 15;
  // Bumped by every method added and every implementation replaced, in any class: a cached
  // answer of another generation is stale.
  static std::atomic<uint64_t> methodGeneration_;
  static size_t cacheSlot(const char* chars, const std::type_info* signature, unsigned bits) {
    uint64_t h = reinterpret_cast<uintptr_t>(chars) ^ (reinterpret_cast<uintptr_t>(signature) << 7);
    return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  }
  static uintptr_t emptyCache();
  Resolution resolveUncached(const char* chars, size_t length, const std::type_info* signature) const;

  Class(std::string name, Class* superclass);
  Class(std::string name, Class* superclass, Class* instanceClass);

  const std::string name_;
  Class* const superclass_;
  mutable std::mutex lock_;
  std::map<std::string, std::unique_ptr<Method>, std::less<>> methods_;
  std::map<std::string, std::unique_ptr<Property>, std::less<>> properties_;
  Class* instanceClass_ = nullptr;
  Class* metaclass_ = nullptr;
  mutable std::mutex classObjectLock_;
  mutable std::atomic<Object*> classObjectPointer_{nullptr};
  mutable std::shared_ptr<Object> classObject_;

  // Until its first call, a class shares one empty table and owns none.
  mutable std::atomic<uintptr_t> cache_;
  mutable std::mutex cacheLock_;
  mutable size_t cacheUsed_ = 0;
  mutable std::vector<std::unique_ptr<CacheSlot[]>> cacheTables_;
};

inline Class::Resolution Class::resolve(SelectorKey key) const {
  const uint64_t generation = methodGeneration_.load(std::memory_order_acquire);
  const uintptr_t cache = cache_.load(std::memory_order_acquire);
  const auto* slots = reinterpret_cast<const CacheSlot*>(cache & ~kCacheBitsMask);
  const unsigned bits = static_cast<unsigned>(cache & kCacheBitsMask);
  const size_t mask = (size_t(1) << bits) - 1;
  for (size_t i = cacheSlot(key.chars, key.signature, bits);; i = (i + 1) & mask) {
    const CacheSlot& slot = slots[i];
    const char* chars = slot.chars.load(std::memory_order_acquire);
    if (!chars) break;
    if (chars == key.chars && slot.signature == key.signature && slot.length == key.length) {
      if (slot.generation.load(std::memory_order_acquire) != generation) break;
      // Acquire: the answer may be a newer one than the generation read, written by another
      // thread whose method and body must be seen whole.
      return Resolution{slot.method.load(std::memory_order_acquire), slot.body.load(std::memory_order_acquire)};
    }
  }
  return resolveUncached(key.chars, key.length, key.signature);
}

// Calls the implementation `cls` inherits for the selector on `object`: how a replacement or an
// override reaches the behaviour it stands over, as a message to super does.
template <typename Sig, typename... Args>
auto callInherited(const Class& cls, Selector<Sig> selector, Object& object, Args&&... args) {
  auto inherited = cls.superclass()->instanceMethod(selector.name)->implementation();
  return (*inherited.template as<Sig>())(object, std::forward<Args>(args)...);
}

}  // namespace runtime
