/*
 * Bridges host-side services and machine signals to the UI. The host installs one process-wide
 * SignalsHost, guarded by gLock. Each UI function copies it out when called, so it answers from
 * whatever callbacks are installed at that moment. On creation the module starts a one-time worker
 * that turns the power layer's sleep changes into workspace notifications, and registers an idle
 * watch whose reports move to the main queue. It also subscribes to those notifications on the
 * main queue. Every outgoing event goes through send, which checks the ModuleLifetime under its
 * lock, and the teardown closure removes the observers and stops the idle watch.
 */
#include "shell/services/system_signals_module.h"

#include <mutex>

#include "platform/appkit/workspace.h"
#include "platform/foundation/dispatch.h"
#include "platform/power/sleep_signals.h"
#include "shell/declarations.h"
#include "shell/module_lifetime.h"
#include "shell/services/idle_watch.h"

namespace services {
namespace {
std::mutex gLock;
// The function-local static is built on first use, so install and host share one instance without
// depending on the order in which static objects across files are initialised.
SignalsHost& stored() {
  static SignalsHost host;
  return host;
}
// Returns a copy taken under gLock, so callers invoke the callbacks after the lock is released and
// a concurrent install can't replace a function while it runs.
SignalsHost host() {
  std::lock_guard guard(gLock);
  return stored();
}
constexpr const char* kWillSleep = "NSWorkspaceWillSleepNotification";
constexpr const char* kDidWake = "NSWorkspaceDidWakeNotification";
}  // namespace

// Replaces all six callbacks together. Any member left empty makes the matching UI function fall
// back to its default answer.
void SignalsHost::install(SignalsHost h) {
  std::lock_guard guard(gLock);
  stored() = std::move(h);
}

}  // namespace services

using velto::Value;

SystemSignalsModule::SystemSignalsModule() : lifetime_(ModuleLifetime::make()) {}

SystemSignalsModule::~SystemSignalsModule() = default;

// The lifetime's lock is held across both the check and the send, the same lock watchIdle takes.
// An event is dropped silently when the module isn't alive or has no app context.
void SystemSignalsModule::send(Value::Object payload) {
  std::lock_guard guard(lifetime_->lock());
  if (!lifetime_->isAlive() || !appContext()) return;
  sendEvent("onSystemSignal", Value(std::move(payload)));
}

// Only a real change is sent, so two will-sleep notifications in a row produce one {type:
// "sleep"}. Because asleep_ starts false, a did-wake before any sleep sends nothing.
void SystemSignalsModule::setAsleep(bool asleep) {
  if (asleep == asleep_) return;
  asleep_ = asleep;
  Value::Object payload;
  payload.set("type", Value(asleep ? "sleep" : "wake"));
  send(std::move(payload));
}

namespace {
// The machine's sleep and wake reach the workspace's notification centre, as the platform's do.
// Reaching the system bus is a round trip (and GIO's first D-Bus setup) that the UI's start
// needn't wait for, so it happens on a worker.
void announceSleepOnce() {
  // call_once keeps the power listener to one per process however many modules are created. Its
  // callback posts to the shared workspace's centre, naming the workspace as the sender.
  static std::once_flag once;
  std::call_once(once, [] {
    dispatch::Queue::global(dispatch::QoS::utility).async([] {
      power::SleepSignals::start([](bool sleeping) {
        auto& workspace = appkit::NSWorkspace::shared();
        workspace.notificationCenter().post(sleeping ? services::kWillSleep : services::kDidWake, &workspace);
      });
    });
  });
}
}  // namespace

void SystemSignalsModule::created() {
  announceSleepOnce();
  // Every callback below captures only this weak pointer, so the idle watch, the lifetime and the
  // notification centre never keep the module alive, and each returns early once it is gone.
  std::weak_ptr<modules::Module> weak = weak_from_this();
  auto self = [weak]() { return std::static_pointer_cast<SystemSignalsModule>(weak.lock()); };
  // Each idle report is moved to the main queue before it becomes {type: "idle", threshold, idle}
  // through send.
  idle_ = services::IdleWatch::make([self](double threshold, bool idle) {
    dispatch::Queue::main().async([self, threshold, idle] {
      auto module = self();
      if (!module) return;
      Value::Object payload;
      payload.set("type", Value("idle"));
      payload.set("threshold", Value(threshold));
      payload.set("idle", Value(idle));
      module->send(std::move(payload));
    });
  });
  // This closure undoes the subscriptions made below. It removes each stored observer token,
  // clears the list so a second run finds nothing to remove, and stops the idle watch if one
  // exists.
  lifetime_->begin(*this, [self] {
    auto module = self();
    if (!module) return;
    auto& center = appkit::NSWorkspace::shared().notificationCenter();
    for (auto token : module->sleepObservers_) center.removeObserver(token);
    module->sleepObservers_.clear();
    if (module->idle_) module->idle_->stop();
  });
  // Subscribing runs on the main queue through the lifetime. The two tokens pushed here are what
  // the teardown closure above removes.
  lifetime_->onMain([self] {
    auto module = self();
    if (!module) return;
    auto& center = appkit::NSWorkspace::shared().notificationCenter();
    module->sleepObservers_.push_back(center.addObserver(services::kWillSleep, nullptr, [self](const auto&) {
      if (auto m = self()) m->setAsleep(true);
    }));
    module->sleepObservers_.push_back(center.addObserver(services::kDidWake, nullptr, [self](const auto&) {
      if (auto m = self()) m->setAsleep(false);
    }));
  });
}

// Each host-backed function reads the host afresh through services::host(), so an install made
// after the module is defined takes effect on the next call.
modules::ModuleDefinition SystemSignalsModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::SystemSignalsNative(), d);
  d.onCreate([this] { created(); });
  d.onDestroy([this] { lifetime_->end(); });
  declared
      .implement("watchIdle",
                 [this](std::vector<double> thresholds) {
                   // Thresholds reach the idle watch only while the module is alive and created()
                   // has made the watch.
                   std::lock_guard guard(lifetime_->lock());
                   if (lifetime_->isAlive() && idle_) idle_->watch(std::move(thresholds));
                 })
      .implement("holdsIncomingLinks",
                 [] {
                   auto h = services::host();
                   return h.holdsIncomingLinks ? h.holdsIncomingLinks() : false;
                 })
      .implement("setHoldIncomingLinks",
                 [](bool hold, std::optional<std::string> stamp) {
                   auto h = services::host();
                   if (h.setHoldIncomingLinks) h.setHoldIncomingLinks(hold, stamp);
                 })
      .implement("setApprovedDownloadFolders",
                 [](std::vector<std::string> folders) {
                   auto h = services::host();
                   if (h.setApprovedDownloadFolders) h.setApprovedDownloadFolders(folders);
                 })
      .implement("moveCompletedDownload",
                 [](std::string path, std::string folder) {
                   auto h = services::host();
                   Value::Object answer;
                   if (h.moveDownload) {
                     answer = h.moveDownload(path, folder);
                   } else {
                     answer.set("ok", Value(false));
                     answer.set("reason", Value("Downloads can't be moved yet"));
                   }
                   // An "event" object in the host's answer is never returned to the caller. It is
                   // re-sent as "downloads.changed" through the host's emit on the main queue, and
                   // the key is erased even when it isn't an object or emit is empty.
                   if (const Value* event = answer.find("event")) {
                     if (event->isObject() && h.emit) {
                       Value data = *event;
                       dispatch::Queue::main().async([h, data] { h.emit("downloads.changed", data); });
                     }
                     answer.erase("event");
                   }
                   return answer;
                 })
      .implement("devPost", [](std::string name) {
        auto h = services::host();
        // Only an isolated instance may fake sleep and wake, and an empty isolated callback counts
        // as not isolated. The post uses the same centre as the power listener, so it reaches
        // setAsleep with the same no-repeat check.
        if (!(h.isolated && h.isolated())) return false;
        const char* notification = name == "willSleep" ? services::kWillSleep
                                   : name == "didWake" ? services::kDidWake
                                                       : nullptr;
        if (!notification) return false;
        appkit::NSWorkspace::shared().notificationCenter().post(notification, &appkit::NSWorkspace::shared());
        return true;
      });
  declared.finish();
  return d;
}
