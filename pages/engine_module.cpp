// VeltoEngine: the UI's view of the page engine as a whole. Facts about the engine (info,
// components, tasks, renderer CPU time, the host's power and memory state), the savers, traces,
// and the control channel for the user's own automation. Creating the module turns on the
// forwarding of engine events and starts the system-state probe; "inputIdleSeconds" answers the
// input idle time synchronously on the UI's JavaScript thread.
#include <cmath>

#include "host/engine_bridge.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "pages/child_process_cpu.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"
#include "pages/system_state.h"
#include "platform/appkit/event.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/dispatch.h"

namespace pages::module_calls {

namespace {

using velto::Value;

// The seconds since the last input event while the app is active, 3600 while it is in the
// background.
double inputIdleSeconds() {
  // No running application, or one that isn't frontmost, is treated as an hour of idleness.
  auto app = appkit::NSRunningApplication::currentApplication();
  if (!app || !app->isActive()) return 3600;
  return appkit::NSEvent::secondsSinceLastInputEvent();
}

}  // namespace

// Each handler answers through its reply. Some resolve at once; others resolve later from a
// callback, on whatever queue that callback runs.
Calls engine() {
  return {
      {"info", [](const auto&, const CallReply& reply) { reply.ok(Value(VeltoHost::engineInfo())); }},
      {"components", [](const auto&, const CallReply& reply) { VeltoServices::components(reply.answering()); }},
      {"tasks", [](const auto&, const CallReply& reply) { VeltoServices::tasks(reply.answering()); }},
      {"nativeMessagingHosts",
       [](const auto&, const CallReply& reply) {
         // The survey reads manifests from disk: off the main queue.
         dispatch::Queue::global(dispatch::QoS::utility).async([reply] { reply.ok(Value(VeltoHost::nativeMessagingHosts())); });
       }},
      {"childProcessCpu",
       [](const auto&, const CallReply& reply) {
         // The reply is answered from the probe's serial queue, where sample calls its completion.
         ChildProcessCpu::sample([reply](Value::Array list) { reply.ok(Value::array(std::move(list))); });
       }},
      {"beginTracing",
       [](const auto&, const CallReply& reply) {
         // The callback's flag is answered as it is, false included.
         VeltoHost::beginTracing([reply](bool started) { reply.ok(Value(started)); });
       }},
      {"endTracing",
       [](const auto& args, const CallReply& reply) {
         bool keep = args->template required<bool>("keep");
         // A kept trace answers its path; otherwise the answer is null.
         VeltoHost::endTracing(keep, [reply](std::optional<std::string> path) { reply.ok(path ? Value(*path) : Value()); });
       }},
      {"isTracing", [](const auto&, const CallReply& reply) { reply.ok(Value(VeltoHost::isTracing())); }},
      {"systemState", [](const auto&, const CallReply& reply) { reply.ok(Value(SystemState::shared().snapshot())); }},
      {"batterySaver", EngineCall::passing("vc_battery_saver")},
      {"memorySaver", EngineCall::passing("vc_memory_saver")},
      {"validateKeepActiveSite",
       [](const auto& args, const CallReply& reply) {
         auto site = args->template required<std::string>("site");
         // Reuses the memory saver function with {"validate": site}, so the engine's reply decides
         // the answer.
         EngineCall::passing("vc_memory_saver", args->profile(), Value::Object{{"validate", site}}, reply);
       }},
      {"trimMemory", EngineCall::passing("vc_memory_trim")},
      {"openTaskManager", EngineCall::passing("vc_task_manager_open")},
      {"cliControlStatus", EngineCall::passing("vc_cli_control")},
      {"setCliControl",
       [](const auto& args, const CallReply& reply) {
         bool on = args->template required<bool>("on");
         EngineCall::passing("vc_cli_control", args->profile(), Value::Object{{"on", on}}, reply);
       }},
      {"setCliActiveTab",
       [](const auto& args, const CallReply& reply) {
         auto tabId = args->template optional<std::string>("tabId");
         // Without a tabId, -1 is sent as the active tab.
         int active = tabId ? VeltoHost::chromeTabIdOfTab(*tabId) : -1;
         EngineCall::passing("vc_cli_control", args->profile(), Value::Object{{"active", int64_t(active)}}, reply);
       }},
      {"cliTabTargets",
       [](const auto& args, const CallReply& reply) {
         auto tabIds = args->template required<std::vector<std::string>>("tabIds");
         // The targets object comes back through a callback and is answered as it is.
         VeltoHost::cliTabTargets(tabIds, [reply](Value::Object targets) { reply.ok(Value(std::move(targets))); });
       }},
      {"setCliHeldTabs",
       [](const auto& args, const CallReply& reply) {
         auto tabs = args->template required<std::vector<Value::Object>>("tabs");
         // Holding tabs is answered at once with the host's return value.
         reply.ok(Value(VeltoHost::cliHoldTabs(arrayOf(std::move(tabs)))));
       }},
      {"cliOwnsTab",
       [](const auto& args, const CallReply& reply) {
         auto tabId = args->template required<std::string>("tabId");
         // The UI's tab id is sent as the engine's numeric tab id.
         EngineCall::passing("vc_cli_owns_tab", args->profile(),
                             Value::Object{{"tab", int64_t(VeltoHost::chromeTabIdOfTab(tabId))}}, reply);
       }},
      {"cliConsoleDelta",
       [](const auto& args, const CallReply& reply) {
         auto tabId = args->template required<std::string>("tabId");
         auto after = args->template optional<double>("after");
         auto generation = args->template optional<double>("generation");
         auto limit = args->template optional<double>("limit");
         // Only the keys the caller gave are sent; after and generation are passed on as numbers.
         Value::Object sent{{"tab", int64_t(VeltoHost::chromeTabIdOfTab(tabId))}};
         if (after) sent.set("after", *after);
         if (generation) sent.set("generation", *generation);
         if (limit) {
           // Only a whole number inside the 64-bit range is a limit; anything else asks for none.
           double l = *limit;
           // The range is [-2^63, 2^63) because 2^63 itself doesn't fit in int64_t. So 10 sends
           // 10, while 2.5, 1e19 and NaN each send 0.
           bool whole = std::isfinite(l) && std::floor(l) == l && l >= -9223372036854775808.0 && l < 9223372036854775808.0;
           sent.set("limit", whole ? int64_t(l) : int64_t(0));
         }
         EngineCall::passing("vc_cli_console_delta", args->profile(), sent, reply);
       }},
      {"cliDevToolsOpen", onEngineTab("vc_cli_devtools_open")},
      {"cliDevToolsSend", EngineCall::passing("vc_cli_devtools_send")},
      {"cliDevToolsClose", EngineCall::passing("vc_cli_devtools_close")},
      {"cliCancel", EngineCall::passing("vc_cli_cancel")},
      {"cliSnapshot", onEngineTab("vc_cli_snapshot")},
      {"cliWaitSettled", onEngineTab("vc_cli_wait_settled")},
      {"cliHitTest", onEngineTab("vc_cli_hit_test")},
      {"cliClick", onEngineTab("vc_cli_click")},
      {"cliScreenshot", onEngineTab("vc_cli_screenshot")},
      {"cliMoveOffscreen",
       [](const auto& args, const CallReply& reply) {
         auto tabId = args->template required<std::string>("tabId");
         // The outcome object from the host is answered as it is.
         VeltoHost::cliMoveOffscreen(tabId, [reply](Value::Object outcome) { reply.ok(Value(std::move(outcome))); });
       }},
      {"cliCloseOffscreenTabs",
       [](const auto&, const CallReply& reply) {
         VeltoHost::cliCloseOffscreenTabs();
         // Resolves right after asking the host to close the tabs, without waiting for them to
         // close.
         reply.ok();
       }},
  };
}

void extendEngine(modules::ModuleDefinition& definition) {
  // Runs when the module is created: the engine's events are forwarded, then the system-state
  // probe is wired up.
  definition.onCreate([] {
    VeltoEngineBridge::forwardEngineEvents();
    // The change handler is set before start, so changes seen once the probe runs have a handler.
    SystemState::shared().setChangeHandler(
        [](const Value::Object& snapshot) { VeltoEvents::emit("engine.systemState", Value(snapshot)); });
    SystemState::shared().start();
  });
  // Answered synchronously as a plain number rather than through a reply.
  definition.function("inputIdleSeconds", [] { return inputIdleSeconds(); });
}

}  // namespace pages::module_calls
