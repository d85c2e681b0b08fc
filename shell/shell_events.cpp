#include "shell/shell_events.h"

#include <map>
#include <mutex>

#include "platform/foundation/dispatch.h"
#include "platform/modules/module.h"
#include "shell/module_lifetime.h"
#include "shell/services/notification_hub.h"
#include "shell/open_url_inbox.h"
#include "shell/shell_internal.h"

namespace {

using Channel = ShellEvents::Channel;

struct Sink {
  const void* owner;  // compared, never dereferenced
  std::weak_ptr<modules::Module> module;
  std::shared_ptr<ModuleLifetime> lifetime;
};

// Confined to the main queue: no lock of its own.
std::map<Channel, Sink>& sinks() {
  static auto* table = new std::map<Channel, Sink>();
  return *table;
}

constexpr std::pair<Channel, const char*> kNames[] = {
    {Channel::command, "onCommand"},
    {Channel::openURLs, "onOpenURLs"},
    {Channel::window, "onWindowEvent"},
    {Channel::app, "onAppEvent"},
    {Channel::notificationResponse, "onNotificationResponse"},
    {Channel::scriptCommand, "onScriptCommand"},
};

// Steps 1 to 4 of a send: the module that would receive it now, or none.
std::shared_ptr<modules::Module> liveHolder(Channel channel) {
  auto it = sinks().find(channel);
  if (it == sinks().end()) return nullptr;
  if (!it->second.lifetime->isAlive()) return nullptr;
  std::shared_ptr<modules::Module> module = it->second.module.lock();
  if (!module || !module->appContext()) return nullptr;
  // The framework drops an event nobody listens to: a send then must not count as delivered, or
  // a sender that keeps what it can't deliver (the URL inbox) would lose it.
  if (module->listenerCount(ShellEvents::eventName(channel)) <= 0) return nullptr;
  return module;
}

void removeOwnedBy(const void* owner, std::set<Channel>* removed) {
  for (auto it = sinks().begin(); it != sinks().end();) {
    if (it->second.owner == owner) {
      if (removed) removed->insert(it->first);
      it = sinks().erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

const char* ShellEvents::eventName(Channel channel) {
  for (const auto& [c, name] : kNames)
    if (c == channel) return name;
  return "";
}

std::optional<ShellEvents::Channel> ShellEvents::channelNamed(std::string_view eventName) {
  for (const auto& [c, name] : kNames)
    if (eventName == name) return c;
  return std::nullopt;
}

void ShellEvents::attach(Channel channel, const std::shared_ptr<modules::Module>& module,
                         const std::shared_ptr<ModuleLifetime>& lifetime) {
  std::weak_ptr<modules::Module> weak = module;
  dispatch::Queue::main().async([channel, weak, lifetime] {
    std::shared_ptr<modules::Module> instance = weak.lock();
    if (!instance || !lifetime) return;
    // Held while the sink goes in and the kept events go out, so the lifetime can't end in
    // between; a flush that sends on this channel takes the same lock again on this thread.
    std::lock_guard guard(lifetime->lock());
    if (!lifetime->isAlive()) return;
    sinks().insert_or_assign(channel, Sink{instance.get(), weak, lifetime});
    instance.reset();  // the table never keeps the module alive, nor does the flush
    if (channel == Channel::notificationResponse) NotificationHub::shared().flushPending();
    if (channel == Channel::openURLs) OpenURLInbox::flush();
  });
}

void ShellEvents::detach(const modules::Module* module, std::function<void(std::set<Channel>)> then) {
  const void* owner = module;
  dispatch::Queue::main().async([owner, then = std::move(then)] {
    std::set<Channel> removed;
    removeOwnedBy(owner, &removed);
    if (then) then(std::move(removed));
  });
}

void ShellEvents::retire(const modules::Module* module) {
  dispatch::assertMainThread("ShellEvents::retire");
  removeOwnedBy(module, nullptr);
}

bool ShellEvents::send(Channel channel, const velto::Value::Object& payload) {
  dispatch::assertMainThread("ShellEvents::send");
  std::shared_ptr<modules::Module> module = liveHolder(channel);
  if (!module) return false;
  // The lifetime's lock is not held while the event goes out.
  module->sendEvent(eventName(channel), velto::Value(payload));
  return true;
}

bool ShellEvents::isAttached(Channel channel) {
  dispatch::assertMainThread("ShellEvents::isAttached");
  return liveHolder(channel) != nullptr;
}

namespace shell::internal {

void clearSinks() { sinks().clear(); }

bool hasSink(ShellEvents::Channel channel) { return sinks().count(channel) != 0; }

}  // namespace shell::internal
