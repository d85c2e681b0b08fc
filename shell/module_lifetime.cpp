#include "shell/module_lifetime.h"

#include <map>
#include <typeindex>
#include <typeinfo>

#include "platform/foundation/dispatch.h"
#include "platform/modules/module.h"
#include "shell/shell_internal.h"

namespace {

struct Registry {
  std::mutex lock;
  // The lifetime most recently begun per module class. Held strongly and never pruned: an ended
  // lifetime stays until the next instance of its class begins.
  std::map<std::type_index, std::shared_ptr<ModuleLifetime>> current;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

}  // namespace

std::shared_ptr<ModuleLifetime> ModuleLifetime::make() { return std::shared_ptr<ModuleLifetime>(new ModuleLifetime()); }

void ModuleLifetime::begin(const modules::Module& owner, std::function<void()> teardown) {
  std::function<void()> replaced;
  {
    std::lock_guard guard(lock_);
    replaced = std::exchange(teardown_, std::move(teardown));
  }
  replaced = nullptr;  // released outside the lock: it may own the instance
  std::shared_ptr<ModuleLifetime> previous;
  {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto& slot = r.current[std::type_index(typeid(owner))];
    previous = std::exchange(slot, shared_from_this());
  }
  // The two locks are never held together.
  if (previous && previous.get() != this) previous->end();
}

void ModuleLifetime::end() {
  std::function<void()> teardown;
  {
    std::lock_guard guard(lock_);
    if (alive_) teardown = std::move(teardown_);
    alive_ = false;
    teardown_ = nullptr;
  }
  if (teardown) dispatch::Queue::main().async(std::move(teardown));
}

void ModuleLifetime::onMain(std::function<void()> work) {
  dispatch::Queue::main().async([self = shared_from_this(), work = std::move(work)] {
    std::lock_guard guard(self->lock_);
    if (self->alive_) work();
  });
}

bool ModuleLifetime::isAlive() const {
  std::lock_guard guard(lock_);
  return alive_;
}

namespace shell::internal {
void clearLifetimes() {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  r.current.clear();
}
}  // namespace shell::internal
