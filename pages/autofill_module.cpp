// VeltoAutofill: a profile's saved addresses and cards. A card number only arrives through
// "saveCard", never in a call's JSON text, and only "cardNumber" answers with one.
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"
#include "pages/page_engines.h"
#include "platform/modules/promise.h"

namespace pages::module_calls {

namespace {

using velto::Value;

}  // namespace

// Each entry maps a call name to a handler that takes the parsed arguments and answers through the
// reply, either at once or from the service's callback.
Calls autofill() {
  return {
      {"settings",
       [](const auto& args, const CallReply& reply) {
         // Asks for the toggles with an empty change set and builds the answer from the value
         // handed back; an engine error or a value that is not an object rejects.
         VeltoServices::profileToggles(args->profile(), {}, [reply](Value value, std::optional<std::string> error) {
           if (error) return reply.reject("ERR_ENGINE", *error);
           if (!value.isObject()) return reply.reject("ERR_ENGINE", "no autofill settings");
           Value::Object out;
           // A key that is absent counts as on, so an empty object answers {addresses: true,
           // cards: true}; a key present with a non-boolean value rejects the whole answer rather
           // than being defaulted.
           for (const char* key : {"addresses", "cards"}) {
             const Value* on = value.asObject().find(key);
             if (on && !on->isBool()) return reply.reject("ERR_ENGINE", "no autofill settings");
             out.set(key, on ? on->asBool() : true);
           }
           reply.ok(Value(std::move(out)));
         });
       }},
      {"setSettings",
       [](const auto& args, const CallReply& reply) {
         // Both flags are optional and only those given go into the change set; with neither, the
         // same empty change set as in settings is sent.
         auto addresses = args->template optional<bool>("addresses");
         auto cards = args->template optional<bool>("cards");
         Value::Object changes;
         if (addresses) changes.set("addresses", *addresses);
         if (cards) changes.set("cards", *cards);
         VeltoServices::profileToggles(args->profile(), changes, [reply](Value, std::optional<std::string> error) {
           if (error) return reply.reject("ERR_ENGINE", *error);
           // Succeeds with no value; the toggles the service hands back are dropped.
           reply.ok();
         });
       }},
      {"addresses",
       [](const auto& args, const CallReply& reply) { VeltoServices::addresses(args->profile(), reply.answering()); }},
      {"saveAddress",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::saveAddress(args->template required<Value::Object>("address"), args->profile(),
                                    reply.answering());
       }},
      {"cards", [](const auto& args, const CallReply& reply) { VeltoServices::cards(args->profile(), reply.answering()); }},
      {"remove",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::deleteAutofillEntry(args->template required<std::string>("id"), args->profile(),
                                            reply.answering());
       }},
      {"cardNumber",
       [](const auto& args, const CallReply& reply) {
         VeltoServices::revealCardNumber(args->template required<std::string>("id"), args->profile(),
                                         reply.answering());
       }},
      {"showSuggestions",
       [](const auto& args, const CallReply& reply) {
         auto tabId = args->template required<std::string>("tabId");
         bool passwords = args->template required<bool>("passwords");
         // Answers at once with whatever the host returns for the tab; this is the one call in the
         // table that does not read the profile.
         reply.ok(Value(VeltoHost::showAutofillSuggestions(tabId, passwords)));
       }},
  };
}

void extendAutofill(modules::ModuleDefinition& definition) {
  // saveCard is registered as its own asynchronous function on the main queue rather than in the
  // Calls table, so the number travels as a separate argument; card and number are both optional
  // and passed on unchecked.
  definition.asyncFunction("saveCard", dispatch::Queue::main(),
                           [](std::string profile, std::optional<Value::Object> card, std::optional<std::string> number,
                              modules::Promise promise) {
                             VeltoServices::saveCard(card, number, profile,
                                                     [promise](Value value, std::optional<std::string> error) {
                                                       if (error) {
                                                         promise.reject("ERR_ENGINE", *error);
                                                         return;
                                                       }
                                                       // The saved value resolves the promise through the
                                                       // same CallReply wrapper that the table's handlers
                                                       // answer with.
                                                       CallReply(promise).ok(value);
                                                     });
                           });
}

}  // namespace pages::module_calls
