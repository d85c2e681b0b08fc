// Makes sure only the newest instance of a module class acts across UI reloads: each instance owns
// one lifetime; beginning the lifetime of a new instance ends the previous instance's of the same
// class. An ended lifetime runs its instance's teardown once, on a later turn of the main queue,
// and drops main-queue work the instance deferred that had not run yet.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace modules {
class Module;
}

class ModuleLifetime : public std::enable_shared_from_this<ModuleLifetime> {
 public:
  static std::shared_ptr<ModuleLifetime> make();

  // Called once per instance, from the module's create hook: keeps the teardown, becomes the
  // current lifetime of the owner's class and ends the one it replaces.
  void begin(const modules::Module& owner, std::function<void()> teardown);
  // Turns the lifetime dead (once; later calls do nothing) and schedules the teardown, if one
  // was kept, on the main queue. Never runs it inside end().
  void end();
  // Runs `work` on the main queue, under the lock, only if the lifetime is still alive then.
  void onMain(std::function<void()> work);

  // Read under the lock.
  bool isAlive() const;
  // The recursive lock guarding `alive`; whoever must act only while the lifetime is alive holds it.
  std::recursive_mutex& lock() const { return lock_; }

 private:
  ModuleLifetime() = default;
  mutable std::recursive_mutex lock_;
  bool alive_ = true;
  std::function<void()> teardown_;
};
