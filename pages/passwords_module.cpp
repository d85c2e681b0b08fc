// VeltoPasswords: a profile's saved passwords. A new password only ever arrives through "save"
// and "update", never in a call's JSON text, and only "reveal" answers with a saved password.
// The field providers (system password panel, hints, one-time codes) go to the WebKit tab with
// the key when one is live, else to the engine page view.
#include "base/json.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"
#include "pages/webkit_side.h"
#include "platform/modules/promise.h"

namespace pages::module_calls {

namespace {

using velto::Value;

}  // namespace

// Builds a table mapping each call name to a handler. Every handler reads its arguments from the
// call and settles it through the reply it is given.
Calls passwords() {
  // Both fields are read as required strings; the test file shows a missing required field
  // answering "ERR_BAD_ARGS <module>.<call>: <name> is missing".
  auto key = [](const CallArgs& args) {
    auto origin = args.required<std::string>("origin");
    auto username = args.required<std::string>("username");
    return std::pair{origin, username};
  };
  return {
      {"list",
       [](const auto& args, const CallReply& reply) { VeltoServices::listPasswords(args->profile(), reply.answering()); }},
      {"unlock",
       [](const auto& args, const CallReply& reply) { VeltoServices::unlockPasswords(args->profile(), reply.answering()); }},
      {"reveal",
       [key](const auto& args, const CallReply& reply) {
         // The shared key reader gives reveal and remove exactly the same argument checks.
         auto [origin, username] = key(*args);
         VeltoServices::password(args->profile(), origin, username, reply.answering());
       }},
      {"remove",
       [key](const auto& args, const CallReply& reply) {
         auto [origin, username] = key(*args);
         VeltoServices::deletePassword(args->profile(), origin, username, reply.answering());
       }},
      {"neverSaveOrigins",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::neverSaveOrigins(args->profile(), reply.answering());
       }},
      {"allowSaving",
       [](const auto& args, const CallReply& reply) {
         // The template keyword is needed because args has a type that depends on the generic
         // lambda's parameter.
         VeltoServices::allowSaving(args->profile(), args->template required<std::string>("origin"), reply.answering());
       }},
      {"export",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::exportPasswords(args->profile(), "", reply.answering());
       }},
      {"autofillEnabled",
       [](const auto& args, const CallReply& reply) {
         // Asked with an empty object; the answer counts only if it is an object with a boolean
         // "passwords" entry, and anything else rejects as "no password setting".
         VeltoServices::profileToggles(args->profile(), {}, [reply](Value value, std::optional<std::string> error) {
           // An engine error rejects before the value is inspected at all.
           if (error) return reply.reject("ERR_ENGINE", *error);
           const Value* on = value.isObject() ? value.asObject().find("passwords") : nullptr;
           if (!on || !on->isBool()) return reply.reject("ERR_ENGINE", "no password setting");
           reply.ok(*on);
         });
       }},
      {"setAutofillEnabled",
       [](const auto& args, const CallReply& reply) {
         bool enabled = args->template required<bool>("enabled");
         // Only the "passwords" toggle is sent. On success the reply carries no value.
         VeltoServices::profileToggles(args->profile(), Value::Object{{"passwords", enabled}},
                                       [reply](Value, std::optional<std::string> error) {
                                         if (error) return reply.reject("ERR_ENGINE", *error);
                                         reply.ok();
                                       });
       }},
      {"setFieldProviders",
       [](const auto& args, const CallReply& reply) {
         double generation = args->template required<double>("generation");
         auto session = args->template required<std::string>("session");
         auto profiles = args->template required<std::vector<Value::Object>>("profiles");
         // setFieldProviders decides whether the settings are accepted; the test shows an older
         // generation in the same session, or an empty session, answering false.
         bool applied = VeltoWebView::setFieldProviders(Value(arrayOf(std::move(profiles))), generation, session);
         // The WebKit side is pushed to only when the settings were accepted and a side is
         // installed.
         if (applied)
           if (auto side = WebKitSide::installed()) side->pushFieldProviders();
         // A refusal still replies ok with applied false, so it is not treated as an error.
         reply.ok(Value::Object{{"applied", applied}});
       }},
      {"showSystemPanel",
       [](const auto& args, const CallReply& reply) {
         auto tab = args->template required<std::string>("tab");
         // A missing generation is passed on as -1.
         double generation = args->template optional<double>("generation").value_or(-1);
         auto answer = [reply](Value result) { reply.ok(result); };
         auto side = WebKitSide::installed();
         // The WebKit side is asked first and returns true only for a tab it owns, answering
         // through the same callback. The engine view is tried only after that, so exactly one
         // side replies.
         if (side && side->showSystemPanel(tab, generation, answer)) return;
         // When neither side knows the tab, the module itself replies with noTab.
         if (!VeltoWebView::showSystemPanelForTab(tab, generation, answer))
           reply.ok(Value::Object{{"shown", false}, {"reason", "noTab"}});
       }},
      {"showPanelHint",
       [](const auto& args, const CallReply& reply) {
         auto tab = args->template required<std::string>("tab");
         auto label = args->template required<std::string>("label");
         auto side = args->template required<std::string>("side");
         std::optional<bool> shown;
         // The WebKit side answers nullopt for a tab it does not own. An engaged false counts as
         // its answer and does not fall back to the engine view.
         if (auto webKit = WebKitSide::installed()) shown = webKit->showFieldProviderHint(tab, label, side);
         if (!shown) shown = VeltoWebView::showFieldProviderHint(Value(label), Value(side), tab);
         reply.ok(Value::Object{{"shown", *shown}});
       }},
      {"systemPanelAvailable",
       [](const auto&, const CallReply& reply) { reply.ok(VeltoWebView::systemPanelAvailability()); }},
      {"otpauthHandler",
       [](const auto&, const CallReply& reply) {
         auto app = VeltoWebView::otpauthHandlerName();
         // With no handler, app is null rather than an empty string.
         reply.ok(Value::Object{{"app", app ? Value(*app) : Value()}});
       }},
      {"setUpVerificationCode",
       [](const auto& args, const CallReply& reply) {
         auto tab = args->template required<std::string>("tab");
         auto token = args->template required<std::string>("token");
         double generation = args->template optional<double>("generation").value_or(-1);
         auto answer = [reply](Value result) { reply.ok(result); };
         auto side = WebKitSide::installed();
         if (side && side->setUpVerificationCode(tab, token, generation, answer)) return;
         // The engine view takes the token before the tab, the reverse of the WebKit side's
         // argument order.
         if (!VeltoWebView::setUpVerificationCode(token, tab, generation, answer))
           reply.ok(Value::Object{{"opened", false}, {"reason", "noTab"}});
       }},
  };
}

void extendPasswords(modules::ModuleDefinition& definition) {
  // Turns a promise into a service callback that rejects with ERR_ENGINE on error and otherwise
  // answers through CallReply. The promise is moved in, so each callback owns its own promise.
  auto settle = [](modules::Promise promise) {
    return [promise = std::move(promise)](Value value, std::optional<std::string> error) {
      if (error) {
        promise.reject("ERR_ENGINE", *error);
        return;
      }
      CallReply(promise).ok(value);
    };
  };
  // The password arrives as a direct argument on the main queue, never through the JSON call table
  // above.
  definition.asyncFunction("save", dispatch::Queue::main(),
                           [settle](std::string profile, std::string origin, std::string username, std::string password,
                                    modules::Promise promise) {
                             VeltoServices::savePassword(profile, origin, username, password, settle(std::move(promise)));
                           });
  definition.asyncFunction("update", dispatch::Queue::main(),
                           [settle](std::string profile, std::string origin, std::string username,
                                    std::optional<std::string> newUsername, std::optional<std::string> newPassword,
                                    modules::Promise promise) {
                             // newUsername and newPassword stay optional all the way through, so
                             // the service sees which of them were given.
                             VeltoServices::updatePassword(profile, origin, username, newUsername, newPassword,
                                                           settle(std::move(promise)));
                           });
}

}  // namespace pages::module_calls
