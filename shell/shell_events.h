// The one road by which native shell code tells the UI that something happened. Six channels,
// each held by at most one module instance (the one whose event the UI listens to); a send that
// finds no live holder answers false and the event is gone, so a sender that must not lose events
// keeps them itself and sends again when the channel is attached.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "base/value.h"

namespace modules {
class Module;
}
class ModuleLifetime;

class ShellEvents {
 public:
  // In this order; the event name is what the UI listens to.
  enum class Channel { command, openURLs, window, app, notificationResponse, scriptCommand };
  static const char* eventName(Channel channel);
  // The channel of an event name; none for any other text.
  static std::optional<Channel> channelNamed(std::string_view eventName);

  // From any thread. On the main queue: while the module still exists and its lifetime is alive,
  // it becomes the channel's holder (replacing any other), and, still under the lifetime's lock,
  // the notification hub or the URL inbox delivers what it kept.
  static void attach(Channel channel, const std::shared_ptr<modules::Module>& module,
                     const std::shared_ptr<ModuleLifetime>& lifetime);
  // From any thread. On the main queue: removes every channel this instance holds and hands the
  // set of removed channels (possibly empty) to `then`. Other instances' sinks stay.
  static void detach(const modules::Module* module, std::function<void(std::set<Channel>)> then);
  // On the main queue, from the instance's teardown: removes every channel it holds, at once.
  static void retire(const modules::Module* module);

  // On the main queue. Emits the payload as the holder's event and answers true; answers false,
  // changing nothing, when the channel has no holder, the holder's lifetime ended, the holder is
  // gone, its UI runtime has gone or the UI doesn't listen to the event (the framework would drop
  // it). A channel stays held while the UI doesn't listen.
  static bool send(Channel channel, const velto::Value::Object& payload);
  // What send would answer now, without emitting.
  static bool isAttached(Channel channel);
};
