/*
 * Implements the class registry, interned selector names, methods with replaceable
 * implementations, the per-class resolution cache, and Object's key-value access, observation and
 * associated values. define or named registers each class by name under one lock, and each class
 * gets a metaclass for its class methods plus a class object made on first use. A cache miss goes
 * to resolveUncached, which walks the superclass chain and stores the answer in an open-addressed
 * table, tagged with a global method generation that addMethod and setImplementation advance. The
 * set methods call didChangeValue, which picks the key's observers under the object's lock and
 * calls them outside it.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "platform/runtime/class.h"
#include "platform/runtime/object.h"

namespace runtime {
namespace {

// Reports a programming fault and never returns: duplicate class names, empty or mismatched
// implementations, and unanswered selectors all end here.
[[noreturn]] void fault(const std::string& message) {
  std::fprintf(stderr, "[runtime] %s\n", message.c_str());
  std::abort();
}

struct Registry {
  std::mutex lock;
  std::map<std::string, Class*, std::less<>> classes;
};

Registry& registry() {
  // Allocated on first use and never destroyed, so the registry and its classes stay usable for as
  // long as the process runs.
  static Registry* r = new Registry();  // classes live for the process
  return *r;
}

struct SelectorNames {
  struct Hash {
    using is_transparent = void;
    // The transparent hash, together with std::equal_to<>, lets find take a string_view without
    // building a std::string.
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::mutex lock;
  // Nodes don't move, so each name's characters keep their address.
  std::unordered_set<std::string, Hash, std::equal_to<>> names;
};

SelectorNames& selectorNames() {
  static SelectorNames* names = new SelectorNames();  // interned for the process
  return *names;
}

// The first real table gets 2^3 = 8 slots, and each growth doubles it: 16, 32, and so on.
constexpr unsigned kFirstCacheBits = 3;  // 8 slots

}  // namespace

// Answers one stable address per distinct name, which lets the cache compare names by pointer. For
// example, two calls with "name" return the same characters.
const char* internSelectorName(std::string_view name) {
  SelectorNames& s = selectorNames();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.names.find(name);
  if (found == s.names.end()) found = s.names.emplace(name).first;
  return found->data();
}

// One counter shared by every class, starting at 1. Any method added or replaced anywhere advances
// it.
std::atomic<uint64_t> Class::methodGeneration_{1};

// ---- Method

Method::Method(std::string selector, AnyImplementation implementation)
    : selector_(std::move(selector)), signature_(implementation.signature()),
      typeEncoding_(implementation.typeEncoding()), numberOfArguments_(implementation.numberOfArguments()),
      implementation_(std::move(implementation)), body_(implementation_.body()) {}

// Returns a copy taken under the lock, so a concurrent setImplementation can't change it halfway
// through.
AnyImplementation Method::implementation() const {
  std::lock_guard<std::mutex> guard(lock_);
  return implementation_;
}

// After the swap, `implementation` holds the outgoing implementation. Keeping it in replaced_
// keeps its body alive for cache slots and callers that still hold the raw body pointer.
AnyImplementation Method::setImplementation(AnyImplementation implementation) {
  if (!implementation || implementation.signature() != signature_) {
    fault("an implementation of another signature can't replace " + selector_);
  }
  std::lock_guard<std::mutex> guard(lock_);
  std::swap(implementation_, implementation);
  body_.store(implementation_.body(), std::memory_order_release);
  // Calls cache the body they reach.
  Class::methodGeneration_.fetch_add(1, std::memory_order_release);
  // A restore puts back one that is kept already.
  bool kept = false;
  // Trace: replacing A with B keeps A. A restore swaps back and keeps B. A second replacement
  // finds A kept already and adds nothing.
  for (const AnyImplementation& old : replaced_) kept = kept || old.body() == implementation.body();
  if (!kept) replaced_.push_back(implementation);
  return implementation;
}

// ---- Class

// The table of every class not called yet: two empty slots (one bit, so the slot hash needs no
// special case).
uintptr_t Class::emptyCache() {
  // Both slots have null names, so every probe stops at once. The low bit 1 records a one-bit
  // table, so mask = 1.
  static CacheSlot none[2];
  return reinterpret_cast<uintptr_t>(none) | 1;
}

// The metaclass's superclass is the superclass's metaclass, so class methods inherit along the
// same chain as instance methods. A root class's metaclass has no superclass.
Class::Class(std::string name, Class* superclass)
    : name_(std::move(name)), superclass_(superclass), cache_(emptyCache()) {
  metaclass_ = new Class(name_, superclass ? &superclass->metaclass() : nullptr, this);
}

Class::Class(std::string name, Class* superclass, Class* instanceClass)
    : name_(std::move(name)), superclass_(superclass), instanceClass_(instanceClass), cache_(emptyCache()) {
  metaclass_ = this;  // a metaclass's class methods would be its own; nothing defines any
}

// The pointer is published with release only after classObject_ is set, so a reader that sees it
// non-null through acquire also sees classObject_. Otherwise the lock makes sure the object is
// created once. Its class is the metaclass, so sends to it resolve class methods.
std::shared_ptr<Object> Class::classObjectRef() const {
  if (classObjectPointer_.load(std::memory_order_acquire)) return classObject_;  // set once, never again
  std::lock_guard<std::mutex> guard(classObjectLock_);
  if (!classObject_) {
    classObject_ = std::make_shared<Object>(*metaclass_);
    classObjectPointer_.store(classObject_.get(), std::memory_order_release);
  }
  return classObject_;
}

// Only a metaclass has an instance class. The address check further requires the object to be that
// class's own class object, not just another instance of the metaclass.
Class* Class::ofClassObject(const Object& object) {
  Class* instances = object.objectClass().instanceClass();
  if (!instances || instances->classObjectPointer_.load(std::memory_order_acquire) != &object) return nullptr;
  return instances;
}

// A method found with another signature is cached as a miss (null method and body), so send ends
// in unanswered.
Class::Resolution Class::resolveUncached(const char* chars, size_t length, const std::type_info* signature) const {
  // Read before the walk: a method added or replaced meanwhile bumps the generation past this
  // one, so what the walk missed is looked up again on the next call.
  const uint64_t generation = methodGeneration_.load(std::memory_order_acquire);
  Resolution found{instanceMethod(std::string_view(chars, length)), nullptr};
  if (found.method && found.method->signature() != std::type_index(*signature)) found.method = nullptr;
  if (found.method) found.body = found.method->body();

  std::lock_guard<std::mutex> guard(cacheLock_);
  const uintptr_t cache = cache_.load(std::memory_order_relaxed);
  CacheSlot* slots = reinterpret_cast<CacheSlot*>(cache & ~kCacheBitsMask);
  const unsigned bits = static_cast<unsigned>(cache & kCacheBitsMask);
  // The table size is a power of two: with 3 bits, mask = 7 and slots are indexed 0 to 7.
  const size_t mask = (size_t(1) << bits) - 1;
  size_t i = cacheSlot(chars, signature, bits);
  // Linear probing ends at an empty slot or the matching key (name pointer, signature, length).
  // Growth keeps at most half the slots full, so an empty slot always exists.
  for (;; i = (i + 1) & mask) {
    CacheSlot& slot = slots[i];
    const char* slotChars = slot.chars.load(std::memory_order_relaxed);
    if (!slotChars) break;
    if (slotChars == chars && slot.signature == signature && slot.length == length) {
      // Never put back what an older generation saw over a newer answer.
      if (slot.generation.load(std::memory_order_relaxed) <= generation) {
        slot.method.store(found.method, std::memory_order_release);
        slot.body.store(found.body, std::memory_order_release);
        slot.generation.store(generation, std::memory_order_release);
      }
      return found;
    }
  }
  // Every field is stored before chars; a reader treats non-null chars as a complete slot.
  auto fill = [&](CacheSlot& slot) {
    slot.length = length;
    slot.signature = signature;
    slot.generation.store(generation, std::memory_order_relaxed);
    slot.method.store(found.method, std::memory_order_relaxed);
    slot.body.store(found.body, std::memory_order_relaxed);
    slot.chars.store(chars, std::memory_order_release);  // the slot is whole from here
  };
  // When no table is owned, the cache is the shared empty table, which is never written into; it
  // is replaced by an 8-slot table instead.
  const bool owned = !cacheTables_.empty();
  // Keeps the load at or below half. With 8 slots and 3 in use, (3+1)*2 = 8 <= 8, so the slot is
  // filled. With 4 in use, 10 > 8, so the table grows to 16.
  if (owned && (cacheUsed_ + 1) * 2 <= mask + 1) {
    fill(slots[i]);
    ++cacheUsed_;
    return found;
  }
  const unsigned grownBits = owned ? bits + 1 : kFirstCacheBits;
  // The answer is still returned, just not stored, so the same key is resolved by walking again on
  // its next call.
  if (grownBits > kCacheBitsMask) return found;  // a class answering thousands of keys caches no more
  // Everything the old table holds is copied into one twice its size (the first real one for a
  // class called for the first time); readers still in the old one find what they found there.
  const size_t grownMask = (size_t(1) << grownBits) - 1;
  auto grown = std::make_unique<CacheSlot[]>(grownMask + 1);
  // Keys in the old table are distinct, and the new key was not found among them, so placing each
  // key needs no equality check.
  auto place = [&](const char* keyChars, const std::type_info* keySignature) -> CacheSlot& {
    size_t k = cacheSlot(keyChars, keySignature, grownBits);
    while (grown[k].chars.load(std::memory_order_relaxed)) k = (k + 1) & grownMask;
    return grown[k];
  };
  if (owned) {
    for (size_t j = 0; j <= mask; ++j) {
      const CacheSlot& old = slots[j];
      const char* oldChars = old.chars.load(std::memory_order_relaxed);
      if (!oldChars) continue;
      CacheSlot& copy = place(oldChars, old.signature);
      copy.length = old.length;
      copy.signature = old.signature;
      copy.generation.store(old.generation.load(std::memory_order_relaxed), std::memory_order_relaxed);
      copy.method.store(old.method.load(std::memory_order_relaxed), std::memory_order_relaxed);
      copy.body.store(old.body.load(std::memory_order_relaxed), std::memory_order_relaxed);
      copy.chars.store(oldChars, std::memory_order_relaxed);
    }
  }
  fill(place(chars, signature));
  ++cacheUsed_;
  // The new table is published only after every slot is written. The old one stays in
  // cacheTables_, so readers still probing it stay valid.
  cache_.store(reinterpret_cast<uintptr_t>(grown.get()) | grownBits, std::memory_order_release);
  cacheTables_.push_back(std::move(grown));
  return found;
}

Class& Class::define(std::string name, Class* superclass) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // Duplicate names abort. Use named(name, superclass) to find or create a class instead.
  if (r.classes.count(name)) fault("a class named " + name + " exists already");
  Class* cls = new Class(name, superclass);
  r.classes.emplace(std::move(name), cls);
  return *cls;
}

Class* Class::named(std::string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto found = r.classes.find(name);
  return found == r.classes.end() ? nullptr : found->second;
}

// When the name is registered already, the existing class is returned and `superclass` is ignored.
Class& Class::named(std::string name, Class* superclass) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto found = r.classes.find(name);
  if (found != r.classes.end()) return *found->second;
  Class* cls = new Class(name, superclass);
  r.classes.emplace(std::move(name), cls);
  return *cls;
}

bool Class::isSubclassOf(const Class& other) const {
  // The walk starts at the class itself, so every class counts as a subclass of itself.
  for (const Class* c = this; c; c = c->superclass_) {
    if (c == &other) return true;
  }
  return false;
}

Method* Class::ownMethod(std::string_view selector) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = methods_.find(selector);
  return found == methods_.end() ? nullptr : found->second.get();
}

// The nearest class that owns the selector wins; each class's lock is taken in turn, one at a
// time.
Method* Class::instanceMethod(std::string_view selector) const {
  for (const Class* c = this; c; c = c->superclass_) {
    if (Method* m = c->ownMethod(selector)) return m;
  }
  return nullptr;
}

bool Class::addMethod(std::string_view selector, AnyImplementation implementation) {
  if (!implementation) fault("an empty implementation for " + std::string(selector));
  std::lock_guard<std::mutex> guard(lock_);
  // A method the class owns already is left as it is and false is returned. An inherited method of
  // that name is overridden by adding one here.
  if (methods_.find(selector) != methods_.end()) return false;
  std::string name(selector);
  methods_.emplace(name, std::make_unique<Method>(name, std::move(implementation)));
  // Every class's cached answers may have changed: this class's and its subclasses' reach the new
  // method now.
  methodGeneration_.fetch_add(1, std::memory_order_release);
  return true;
}

Class& Class::property(std::string key, Getter getter, Setter setter) {
  std::lock_guard<std::mutex> guard(lock_);
  // Reuses an existing entry and sets only the plain accessors, leaving any object accessors, so
  // one key can have both. An empty setter makes the key read-only for setValueForKey.
  auto& slot = properties_[std::move(key)];
  if (!slot) slot = std::make_unique<Property>();
  slot->getter = std::move(getter);
  slot->setter = std::move(setter);
  return *this;
}

Class& Class::objectProperty(std::string key, ObjectGetter getter, ObjectSetter setter) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& slot = properties_[std::move(key)];
  if (!slot) slot = std::make_unique<Property>();
  slot->objectGetter = std::move(getter);
  slot->objectSetter = std::move(setter);
  return *this;
}

// Returns the first Property found. A subclass that registers only plain accessors for a key
// therefore hides the superclass's object getter, and objectForKey answers null.
const Class::Property* Class::findProperty(std::string_view key) const {
  for (const Class* c = this; c; c = c->superclass_) {
    std::lock_guard<std::mutex> guard(c->lock_);
    auto found = c->properties_.find(key);
    if (found != c->properties_.end()) return found->second.get();
  }
  return nullptr;
}

// Only this class's own methods; inherited ones are not listed.
std::vector<std::string> Class::ownSelectors() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> names;
  for (const auto& [name, method] : methods_) names.push_back(name);
  return names;
}

// ---- Object

struct Object::ObserverEntry {
  std::string key;
  std::function<void()> changed;
  // Observations with values: the options and what the observation saw last (under the
  // object's lock).
  std::function<void(const KeyValueChange&)> detailed;
  unsigned options = 0;
  velto::Value lastValue;
  WeakId lastObject;
  // Cleared by invalidate without the object's lock. didChangeValue skips the entry and erases it
  // on its next pass.
  std::atomic<bool> active{true};
};

class Object::ObservationImpl : public Observation {
 public:
  explicit ObservationImpl(std::shared_ptr<ObserverEntry> entry) : entry_(std::move(entry)) {}
  // Dropping the returned pointer ends the observation, which is why observe is [[nodiscard]].
  ~ObservationImpl() override { invalidate(); }
  void invalidate() override { entry_->active = false; }

 private:
  std::shared_ptr<ObserverEntry> entry_;
};

Class& Object::rootClass() {
  // Uses named rather than define, so the root is found, not rejected, if its name is already
  // registered.
  static Class& root = Class::named("NSObject", nullptr);
  return root;
}

Object::Object(Class& cls)
    : class_(&cls), observers_(std::make_shared<std::vector<std::shared_ptr<ObserverEntry>>>()) {}

Object::~Object() = default;

void Object::unanswered(std::string_view name) const {
  std::string selector(name);
  // Tells a selector no class in the chain has apart from one found with another signature; both
  // abort.
  if (!class_->instanceMethod(selector)) fault("-[" + class_->name() + " " + selector + "]: unrecognized selector");
  fault("-[" + class_->name() + " " + selector + "] called with another signature");
}

velto::Value Object::valueForKey(std::string_view key) const {
  const Class::Property* property = class_->findProperty(key);
  if (!property || !property->getter) return velto::Value();
  return property->getter(*this);
}

Id Object::objectForKey(std::string_view key) const {
  const Class::Property* property = class_->findProperty(key);
  if (!property || !property->objectGetter) return nullptr;
  return property->objectGetter(*this);
}

bool Object::setObjectForKey(std::string_view key, const Id& object) {
  const Class::Property* property = class_->findProperty(key);
  if (!property || !property->objectSetter) return false;
  // The setter runs before the notification, so observers read the new value.
  property->objectSetter(*this, object);
  didChangeValue(key);
  return true;
}

bool Object::setValueForKey(std::string_view key, const velto::Value& value) {
  const Class::Property* property = class_->findProperty(key);
  if (!property || !property->setter) return false;
  property->setter(*this, value);
  didChangeValue(key);
  return true;
}

std::shared_ptr<Observation> Object::observe(std::string key, std::function<void()> changed) {
  auto entry = std::make_shared<ObserverEntry>();
  entry->key = std::move(key);
  entry->changed = std::move(changed);
  {
    std::lock_guard<std::mutex> guard(lock_);
    observers_->push_back(entry);
  }
  return std::make_shared<ObservationImpl>(entry);
}

std::shared_ptr<Observation> Object::observe(std::string key, unsigned options,
                                             std::function<void(const KeyValueChange&)> changed) {
  auto entry = std::make_shared<ObserverEntry>();
  entry->key = std::move(key);
  entry->detailed = std::move(changed);
  entry->options = options;
  // The values are read before the lock is taken, so the getters run without the object's lock
  // held. They become the old values of the first change.
  velto::Value value = valueForKey(entry->key);
  Id object = objectForKey(entry->key);
  {
    std::lock_guard<std::mutex> guard(lock_);
    entry->lastValue = value;
    entry->lastObject = object;
    observers_->push_back(entry);
  }
  auto observation = std::make_shared<ObservationImpl>(entry);
  // The initial call runs on the caller's thread before observe returns. Its old value and old
  // object are empty, and `initial` is set.
  if (options & KeyValueObservingOptions::initial) {
    KeyValueChange change;
    change.key = entry->key;
    change.newValue = std::move(value);
    change.newObject = std::move(object);
    change.initial = true;
    entry->detailed(change);
  }
  return observation;
}

void Object::didChangeValue(std::string_view key) {
  std::vector<std::shared_ptr<ObserverEntry>> snapshot;
  bool detailed = false;
  {
    // Inactive entries are pruned on every change of any key, not just of the key that changed.
    std::lock_guard<std::mutex> guard(lock_);
    auto& list = *observers_;
    std::erase_if(list, [](const auto& e) { return !e->active; });
    for (const auto& e : list) {
      if (e->key == key) {
        snapshot.push_back(e);
        detailed = detailed || e->detailed;
      }
    }
  }
  // Callbacks run outside the lock: the mutex is not recursive, so a callback that sets a value on
  // this object would otherwise deadlock in didChangeValue.
  if (snapshot.empty()) return;
  // Read once, after the change, for every observation that wants values.
  velto::Value value;
  Id object;
  if (detailed) {
    value = valueForKey(key);
    object = objectForKey(key);
  }
  for (const auto& e : snapshot) {
    // Also skips an observation invalidated after the snapshot was taken.
    if (!e->active) continue;
    if (!e->detailed) {
      e->changed();
      continue;
    }
    KeyValueChange change;
    change.key = e->key;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Trace: an observation that started at 1 sees old 1 and new 2 on a set to 2; after a set to
      // 3 it sees old 2 and new 3.
      change.oldValue = std::exchange(e->lastValue, value);
      // Held weakly, so the observation doesn't keep the old object alive; if it has gone away,
      // the old object reads as null.
      change.oldObject = e->lastObject.lock();
      e->lastObject = object;
    }
    change.newValue = value;
    change.newObject = object;
    e->detailed(change);
  }
}

void Object::setAssociated(const void* key, std::any value) {
  std::lock_guard<std::mutex> guard(lock_);
  // Setting an empty any removes the key instead of storing it.
  if (value.has_value()) {
    associated_[key] = std::move(value);
  } else {
    associated_.erase(key);
  }
}

std::any Object::associated(const void* key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = associated_.find(key);
  // Answers a copy of the stored value, or an empty any for an unknown key.
  return found == associated_.end() ? std::any() : found->second;
}

}  // namespace runtime
