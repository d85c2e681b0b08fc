#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/runtime/class.h"
#include "platform/runtime/object.h"

namespace runtime {
namespace {

[[noreturn]] void fault(const std::string& message) {
  std::fprintf(stderr, "[runtime] %s\n", message.c_str());
  std::abort();
}

struct Registry {
  std::mutex lock;
  std::map<std::string, Class*, std::less<>> classes;
};

Registry& registry() {
  static Registry* r = new Registry();  // classes live for the process
  return *r;
}

}  // namespace

// ---- Method

Method::Method(std::string selector, AnyImplementation implementation)
    : selector_(std::move(selector)), signature_(implementation.signature()),
      typeEncoding_(implementation.typeEncoding()), numberOfArguments_(implementation.numberOfArguments()),
      implementation_(std::move(implementation)) {}

AnyImplementation Method::implementation() const {
  std::lock_guard<std::mutex> guard(lock_);
  return implementation_;
}

AnyImplementation Method::setImplementation(AnyImplementation implementation) {
  if (!implementation || implementation.signature() != signature_) {
    fault("an implementation of another signature can't replace " + selector_);
  }
  std::lock_guard<std::mutex> guard(lock_);
  std::swap(implementation_, implementation);
  return implementation;
}

// ---- Class

Class::Class(std::string name, Class* superclass) : name_(std::move(name)), superclass_(superclass) {
  metaclass_ = new Class(name_, superclass ? &superclass->metaclass() : nullptr, this);
}

Class::Class(std::string name, Class* superclass, Class* instanceClass)
    : name_(std::move(name)), superclass_(superclass), instanceClass_(instanceClass) {
  metaclass_ = this;  // a metaclass's class methods would be its own; nothing defines any
}

Object& Class::classObject() const { return *classObjectRef(); }

std::shared_ptr<Object> Class::classObjectRef() const {
  std::call_once(classObjectOnce_, [this] { classObject_ = std::make_shared<Object>(*metaclass_); });
  return classObject_;
}

Class* Class::ofClassObject(const Object& object) {
  Class* instances = object.objectClass().instanceClass();
  if (!instances || instances->classObject_.get() != &object) return nullptr;
  return instances;
}

Class& Class::define(std::string name, Class* superclass) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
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

Method* Class::instanceMethod(std::string_view selector) const {
  for (const Class* c = this; c; c = c->superclass_) {
    if (Method* m = c->ownMethod(selector)) return m;
  }
  return nullptr;
}

bool Class::addMethod(std::string_view selector, AnyImplementation implementation) {
  if (!implementation) fault("an empty implementation for " + std::string(selector));
  std::lock_guard<std::mutex> guard(lock_);
  if (methods_.find(selector) != methods_.end()) return false;
  std::string name(selector);
  methods_.emplace(name, std::make_unique<Method>(name, std::move(implementation)));
  return true;
}

Class& Class::property(std::string key, Getter getter, Setter setter) {
  std::lock_guard<std::mutex> guard(lock_);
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

const Class::Property* Class::findProperty(std::string_view key) const {
  for (const Class* c = this; c; c = c->superclass_) {
    std::lock_guard<std::mutex> guard(c->lock_);
    auto found = c->properties_.find(key);
    if (found != c->properties_.end()) return found->second.get();
  }
  return nullptr;
}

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
  std::atomic<bool> active{true};
};

class Object::ObservationImpl : public Observation {
 public:
  explicit ObservationImpl(std::shared_ptr<ObserverEntry> entry) : entry_(std::move(entry)) {}
  ~ObservationImpl() override { invalidate(); }
  void invalidate() override { entry_->active = false; }

 private:
  std::shared_ptr<ObserverEntry> entry_;
};

Class& Object::rootClass() {
  static Class& root = Class::named("NSObject", nullptr);
  return root;
}

Object::Object(Class& cls)
    : class_(&cls), observers_(std::make_shared<std::vector<std::shared_ptr<ObserverEntry>>>()) {}

Object::~Object() = default;

AnyImplementation Object::implementationFor(std::string_view selector, std::type_index signature) const {
  Method* method = class_->instanceMethod(selector);
  if (!method) {
    fault("-[" + class_->name() + " " + std::string(selector) + "]: unrecognized selector");
  }
  AnyImplementation imp = method->implementation();
  if (imp.signature() != signature) {
    fault("-[" + class_->name() + " " + std::string(selector) + "] called with another signature");
  }
  return imp;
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
  velto::Value value = valueForKey(entry->key);
  Id object = objectForKey(entry->key);
  {
    std::lock_guard<std::mutex> guard(lock_);
    entry->lastValue = value;
    entry->lastObject = object;
    observers_->push_back(entry);
  }
  auto observation = std::make_shared<ObservationImpl>(entry);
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
  if (snapshot.empty()) return;
  // Read once, after the change, for every observation that wants values.
  velto::Value value;
  Id object;
  if (detailed) {
    value = valueForKey(key);
    object = objectForKey(key);
  }
  for (const auto& e : snapshot) {
    if (!e->active) continue;
    if (!e->detailed) {
      e->changed();
      continue;
    }
    KeyValueChange change;
    change.key = e->key;
    {
      std::lock_guard<std::mutex> guard(lock_);
      change.oldValue = std::exchange(e->lastValue, value);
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
  if (value.has_value()) {
    associated_[key] = std::move(value);
  } else {
    associated_.erase(key);
  }
}

std::any Object::associated(const void* key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = associated_.find(key);
  return found == associated_.end() ? std::any() : found->second;
}

}  // namespace runtime
