// VeltoTabs: the calls that reach single engine tabs (diagnostics, synthetic input), the
// last-tab policy, and the test-only page calls. The engine page view has not landed here, so
// no view holds any transfer key yet: "devPagePhase" answers null and "devClosePage" false for
// every tab. The strip mirror, link routing, reveals and the other page-view calls are not
// answered yet (they are the engine page view's).
#include "host/velto_host.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"

namespace pages::module_calls {

CallTable::Handler onEngineTab(std::string function) {
  return [function = std::move(function)](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
    velto::Value::Object copy = args->values();
    copy.erase("tabId");
    auto tabId = args->required<std::string>("tabId");
    copy.set("tab", int64_t(int32_t(VeltoHost::chromeTabIdOfTab(tabId))));
    EngineCall::passing(function, args->profile(), copy, reply);
  };
}

namespace {

using velto::Value;


// The engine page views by transfer key: none until the engine page view registers its views.
struct PageViewOfKey {
  std::optional<std::string> phase;
  bool close() { return false; }
  explicit operator bool() const { return false; }
};
PageViewOfKey pageViewOf(const std::string&) { return {}; }

}  // namespace

const std::set<std::string>& tabsTestOnly() {
  static const std::set<std::string> names{"devPictureInPictureAction", "devPagePhase", "devClosePage"};
  return names;
}

Calls tabs() {
  return {
      {"lastTabPolicy", EngineCall::passing("vc_tabs_last_tab_policy")},
      {"diagnostics", onEngineTab("vc_tab_diagnostics")},
      {"input", onEngineTab("vc_tab_input")},
      {"devPagePhase",
       [](const auto& args, const CallReply& reply) {
         auto view = pageViewOf(args->template required<std::string>("tabId"));
         reply.ok(view && view.phase ? Value(*view.phase) : Value());
       }},
      {"devClosePage",
       [](const auto& args, const CallReply& reply) {
         auto view = pageViewOf(args->template required<std::string>("tabId"));
         reply.ok(Value(view ? view.close() : false));
       }},
  };
}

}  // namespace pages::module_calls
