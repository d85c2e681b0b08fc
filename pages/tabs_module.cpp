// VeltoTabs: tabs as things that move. The strip mirror, link routing to the tabs parked for
// links from other apps, the launch tab's claim, transfers between views and the early reveal of
// a pressed tab's page (the synchronous functions, which run on the UI's JavaScript thread and
// return at once), the calls that reach single engine tabs (diagnostics, synthetic input), the
// last-tab policy, and the diagnostic and test-only page calls.
#include "host/windows/tab_strip.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_host.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"
#include "pages/page_engines.h"
#include "platform/modules/app_context.h"

namespace pages::module_calls {

// Builds a handler that copies the call's arguments, swaps the string "tabId" for the engine's
// numeric "tab", and passes the result to the named engine function with the caller's profile and
// reply.
CallTable::Handler onEngineTab(std::string function) {
  return [function = std::move(function)](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
    velto::Value::Object copy = args->values();
    // Removed so that the engine sees only the translated "tab".
    copy.erase("tabId");
    auto tabId = args->required<std::string>("tabId");
    // The id is narrowed to 32 bits and then stored as a 64-bit Value.
    copy.set("tab", int64_t(int32_t(VeltoHost::chromeTabIdOfTab(tabId))));
    EngineCall::passing(function, args->profile(), copy, reply);
  };
}

namespace {

using velto::Value;

// A press number as the UI gives it: a negative one means no press.
int64_t pressOf(int64_t press) { return press < 0 ? 0 : press; }

}  // namespace

// Built once, on the first call.
const std::set<std::string>& tabsTestOnly() {
  static const std::set<std::string> names{"devPictureInPictureAction", "devPagePhase", "devClosePage",
                                           "devPaintState"};
  return names;
}

// Maps call names to handlers. Each handler reads its named arguments and replies once through
// reply.
Calls tabs() {
  return {
      {"routeLinkTabs",
       [](const auto& args, const CallReply& reply) {
         auto urls = args->template required<std::vector<std::string>>("urls");
         // The reply carries whatever routeLinkTabs returns for the list of URLs.
         reply.ok(Value(VeltoWebView::routeLinkTabs(urls)));
       }},
      {"stripCommand",
       [](const auto& args, const CallReply& reply) {
         int64_t id = args->template required<int64_t>("id");
         auto command = args->template required<Value::Object>("command");
         VeltoTabStrip::command(id, command);
         // Replies with no value once the command has been handed to the strip.
         reply.ok();
       }},
      {"strips", [](const auto&, const CallReply& reply) { reply.ok(Value(VeltoTabStrip::allStrips())); }},
      {"lastTabPolicy", EngineCall::passing("vc_tabs_last_tab_policy")},
      {"diagnostics", onEngineTab("vc_tab_diagnostics")},
      {"input", onEngineTab("vc_tab_input")},
      {"reportCommits",
       [](const auto& args, const CallReply& reply) {
         VeltoWebView::setReportsCommits(args->template required<bool>("on"));
         reply.ok();
       }},
      {"devBrowserId",
       [](const auto& args, const CallReply& reply) {
         reply.ok(Value(int64_t(VeltoWebView::browserIdOfTab(args->template required<std::string>("tabId")))));
       }},
      {"devEvents",
       [](const auto& args, const CallReply& reply) {
         // WebKit tabs aren't live here yet, so the browser id is always the engine page view's.
         int32_t browser = VeltoWebView::browserIdOfTab(args->template required<std::string>("tabId"));
         reply.ok(VeltoWebView::devEventsForBrowser(browser));
       }},
      {"devWindowNumber",
       [](const auto& args, const CallReply& reply) {
         int32_t browser = VeltoWebView::browserIdOfTab(args->template required<std::string>("tabId"));
         reply.ok(Value(int64_t(VeltoWebView::devWindowNumberForBrowser(browser))));
       }},
      {"devFocusPage",
       [](const auto& args, const CallReply& reply) {
         int32_t browser = VeltoWebView::browserIdOfTab(args->template required<std::string>("tabId"));
         reply.ok(Value(VeltoWebView::devFocusPageOfBrowser(browser)));
       }},
      {"devPagePhase",
       [](const auto& args, const CallReply& reply) {
         auto phase = VeltoWebView::devPagePhaseOf(args->template required<std::string>("tabId"));
         // A tab with no phase replies null.
         reply.ok(phase ? Value(*phase) : Value());
       }},
      {"devPaintState",
       [](const auto& args, const CallReply& reply) {
         reply.ok(VeltoWebView::devPaintStateOf(args->template required<std::string>("tabId")));
       }},
      {"devClosePage",
       [](const auto& args, const CallReply& reply) {
         reply.ok(Value(VeltoWebView::devClosePageOf(args->template required<std::string>("tabId"))));
       }},
      {"devPictureInPicture", [](const auto&, const CallReply& reply) { reply.ok(VeltoWebView::devPictureInPicture()); }},
      {"devPictureInPictureAction",
       [](const auto& args, const CallReply& reply) {
         reply.ok(Value(VeltoWebView::devPictureInPictureAction(args->template required<std::string>("action"))));
       }},
      {"devPostPeekMouseUp",
       [](const auto& args, const CallReply& reply) {
         auto keys = args->template required<std::string>("keys");
         auto tabId = args->template required<std::string>("tabId");
         reply.ok(Value(VeltoWebView::devPostPeekMouseUp(keys, tabId)));
       }},
      {"devScrollZoom",
       [](const auto& args, const CallReply& reply) {
         auto steps = args->template required<std::vector<Value::Object>>("steps");
         auto tabId = args->template optional<std::string>("tabId");
         // With no tabId, browser 0 is passed.
         int32_t browser = tabId ? VeltoWebView::browserIdOfTab(*tabId) : 0;
         reply.ok(VeltoWebView::devScrollZoom(arrayOf(std::move(steps)), browser));
       }},
  };
}

// Adds the lifecycle hooks and the functions that answer on the caller's thread to the definition.
// discardOffered is the one exception and runs on the main queue.
void extendTabs(modules::ModuleDefinition& definition, const std::weak_ptr<modules::Module>& module) {
  // The hook holds only a weak pointer to the module. Work handed to setJavaScriptThread is
  // dropped once the module is gone or has no app context.
  definition.onCreate([module] {
    VeltoTabStrip::watchStrips();
    VeltoWebView::setJavaScriptThread([module](std::function<void()> work) {
      auto held = module.lock();
      auto context = held ? held->appContext() : nullptr;
      if (context) context->executeOnJavaScriptThread(std::move(work));
    });
  });
  // Ends any reveals still running ahead of a tab switch when the module is destroyed.
  definition.onDestroy([] { VeltoWebView::endRevealsAheadOfSwitch(); });
  definition.function("prepareTransfer", [](std::string key) {
    // Every registered page engine is told about the key. releaseTransfer below does the same for
    // release.
    for (const PageEngine* engine : PageEngines::all()) engine->prepareTransfer(key);
  });
  definition.function("releaseTransfer", [](std::string key) {
    for (const PageEngine* engine : PageEngines::all()) engine->releaseTransfer(key);
  });
  definition.function("claimLaunchTab", [](std::string key, std::string url, std::string profile) {
    VeltoWebView::claimLaunchTab(key, url, profile);
  });
  // A negative press is passed on as 0.
  definition.function("revealTab", [](std::string key, int64_t press) { VeltoWebView::revealTab(key, pressOf(press)); });
  definition.function("dropTabReveals", [](std::string key, int64_t press, std::string to) {
    VeltoWebView::dropTabReveals(key, pressOf(press), to);
  });
  // Returns claimTabPress's result to JavaScript at once.
  definition.function("claimTabPress", [](std::string key, double stamp) { return VeltoWebView::claimTabPress(key, stamp); });
  definition.function("dropTabPress", [](int64_t press) { VeltoWebView::dropTabPress(pressOf(press)); });
  definition.function("setTabsInSplits", [](std::vector<std::string> keys) { VeltoWebView::setTabsInSplits(keys); });
  definition.function("setNativeTabSwitch", [](bool on) { VeltoWebView::setNativeTabSwitch(on); });
  definition.function("revealOffered", [](std::string adoptId, std::string over, int64_t press) {
    VeltoWebView::revealOffered(adoptId, over, pressOf(press));
  });
  // Runs on the main queue and resolves with discardOffered's result.
  definition.asyncFunction("discardOffered", dispatch::Queue::main(),
                           [](std::string adoptId) { return VeltoWebView::discardOffered(adoptId); });
}

}  // namespace pages::module_calls
