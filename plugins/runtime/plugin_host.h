// The one owner of all plug-in runs: starts a run through the plug-in's operation queue, relays
// each line a run writes to the attached UI module as "onLine" and each end as "onExit", writes
// the UI's replies, calls and events back, stops and removes plug-ins, holds the page outbox,
// and ends every run when the UI module goes away or the app terminates. Everything but attach
// runs on its serial queue "velto.plugins".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/foundation/dispatch.h"
#include "plugins/runtime/plugin_page_messages.h"
#include "plugins/runtime/plugin_process.h"
#include "plugins/runtime/plugin_runs.h"
#include "plugins/store/plugin_lifecycle.h"

namespace plugins {

class PluginHost {
 public:
  using Send = std::function<void(const std::string& name, velto::Value::Object payload)>;
  using StartDone = std::function<void(velto::Value::Object)>;

  static PluginHost& shared();

  void attach(const void* owner, Send send);
  void detach(const void* owner);
  void emit(const std::string& name, velto::Value::Object payload);
  void start(PluginProcess::Spec spec, StartDone done);
  void stop(const std::string& name, int64_t run, int64_t graceMs, std::function<void()> done);
  void remove(const std::string& name, bool official, std::optional<std::string> folderId,
              std::function<void(std::optional<std::string>)> done);
  void reply(const std::string& name, int64_t run, std::string_view line);
  void call(const std::string& name, int64_t run, std::string_view line);
  void event(const std::string& name, int64_t run, std::string_view line);

  // Page messages: a page view's binding, a message from the page, the delivery towards it.
  void bindPage(const PageBinding& binding);
  void revokePage(const PageBinding& binding);
  void pageMessage(const PageBinding& binding, const velto::Value& body);
  // Set by the page side: puts one message into the bound page on the main thread, then done.
  static void setPageDelivery(std::function<void(const PageBinding&, const std::string&, std::function<void()>)> deliver);

  // Ends every run at once (about one second in all); their exits aren't reported.
  void terminateAll();

  const dispatch::Queue& queue() const { return queue_; }

 private:
  PluginHost();
  enum class Write { reply, call, event };
  void write(Write kind, const std::string& name, int64_t run, std::string_view line);
  void spawn(const PluginProcess::Spec& spec, const PluginSandbox::PreparedCertificates& certificates,
             const StartDone& done);
  std::optional<std::string> post(const PagePost& post, PluginProcess& run);
  void pump(const PageBinding& binding);

  dispatch::Queue queue_;
  std::optional<std::pair<const void*, Send>> sink_;
  uint64_t attachment_ = 0;
  PluginRuns<PluginProcess> runs_;
  std::shared_ptr<PluginLifecycle> lifecycle_;
  PluginPageOutbox outbox_;
  int64_t nextRun_ = 0;
  std::atomic<bool> quitObserved_{false};
};

}  // namespace plugins
