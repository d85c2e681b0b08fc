// VeltoContentBlocker: the engine's content blocker through the class of the same name in the
// engine services. Each handler reads its arguments, runs one operation of the blocker and shapes
// its answer; the blocker's own error texts reject "ERR_CONTENT_BLOCKER" (or "ERR_PARTIAL" when an
// allowance was removed but a later step failed).
#include "base/log.h"
#include "host/velto_content_blocker.h"
#include "pages/module_calls.h"

namespace pages::module_calls {

namespace {

using velto::Value;

// The rejection code for every blocker error, except the partial removal answered by
// removeAllowed.
constexpr const char* kBlockerFailed = "ERR_CONTENT_BLOCKER";

// Null when the blocker reports no error, its text as the rejection otherwise.
VeltoContentBlocker::Done settling(const CallReply& reply) {
  // The reply is copied into the callback. On an error it rejects with the blocker's text;
  // otherwise it resolves with no value, which the tests see as "ok null".
  return [reply](std::optional<std::string> error) {
    // Returning here keeps an error from also resolving the reply.
    if (error) return reply.reject(kBlockerFailed, *error);
    reply.ok();
  };
}

}  // namespace

// The tests show a missing or mistyped argument answering ERR_BAD_ARGS before the blocker is
// asked. Arguments are read in the order written, so the first failing one is the one named.
Calls contentBlocker() {
  return {
      {"state",
       [](const auto&, const CallReply& reply) {
         // The state can't fail; its object is answered as the blocker gives it.
         VeltoContentBlocker::state([reply](Value::Object state) { reply.ok(Value(std::move(state))); });
       }},
      {"setEnabled",
       [](const auto& args, const CallReply& reply) {
         VeltoContentBlocker::setEnabled(args->template required<bool>("enabled"), settling(reply));
       }},
      {"setListEnabled",
       [](const auto& args, const CallReply& reply) {
         // id is read before enabled, so {"enabled":true} answers "id is missing".
         auto id = args->template required<std::string>("id");
         bool enabled = args->template required<bool>("enabled");
         VeltoContentBlocker::setList(id, enabled, settling(reply));
       }},
      {"addList",
       [](const auto& args, const CallReply& reply) {
         VeltoContentBlocker::addList(args->template required<std::string>("url"),
                                      [reply](Value list, std::optional<std::string> error) {
                                        if (error) return reply.reject(kBlockerFailed, *error);
                                        // A successful add whose result isn't an object answers an
                                        // empty object.
                                        reply.ok(list.isObject() ? std::move(list) : Value(Value::Object{}));
                                      });
       }},
      {"removeList",
       [](const auto& args, const CallReply& reply) {
         VeltoContentBlocker::removeList(args->template required<std::string>("id"), settling(reply));
       }},
      {"isAllowed",
       [](const auto& args, const CallReply& reply) {
         // The answer stays a plain boolean; a failed look-up answers false and is logged.
         VeltoContentBlocker::isAllowedOnHost(
             args->template required<std::string>("host"), [reply](bool allowed, std::optional<std::string> error) {
               // Logged but not rejected: the reply still resolves with the allowed value, which
               // the tests show as false.
               if (error) velto::log::line("[contentBlocker] ", "isAllowed failed: " + *error);
               reply.ok(Value(allowed));
             });
       }},
      {"setAllowed",
       [](const auto& args, const CallReply& reply) {
         // allowed is read before host, so "{}" answers "allowed is missing".
         bool allowed = args->template required<bool>("allowed");
         auto host = args->template required<std::string>("host");
         VeltoContentBlocker::setAllowed(allowed, host, settling(reply));
       }},
      {"removeAllowed",
       [](const auto& args, const CallReply& reply) {
         VeltoContentBlocker::removeAllowedHost(
             args->template required<std::string>("host"),
             [reply](bool removed, bool partial, std::optional<std::string> error) {
               // ERR_PARTIAL reports that the allowance was removed but a later step failed.
               if (error) return reply.reject(partial ? "ERR_PARTIAL" : kBlockerFailed, *error);
               // removed is false when there was nothing to remove, which is not an error.
               reply.ok(Value::object({{"removed", removed}}));
             });
       }},
      {"hiddenElements",
       [](const auto& args, const CallReply& reply) {
         // The filters are read for the call's profile; a result that isn't an array answers [].
         VeltoContentBlocker::hiddenElementsInProfile(args->profile(), [reply](Value filters, std::optional<std::string> error) {
           if (error) return reply.reject(kBlockerFailed, *error);
           reply.ok(filters.isArray() ? std::move(filters) : Value(Value::Array{}));
         });
       }},
      {"hideElements",
       [](const auto& args, const CallReply& reply) {
         // Every entry must be a string: ["a.com##.x",3] answers "filters isn't a list of
         // strings".
         VeltoContentBlocker::hideElements(args->template required<std::vector<std::string>>("filters"), args->profile(),
                                           settling(reply));
       }},
      {"restoreElements",
       [](const auto& args, const CallReply& reply) {
         VeltoContentBlocker::restoreElements(args->template required<std::vector<std::string>>("filters"),
                                              args->profile(), settling(reply));
       }},
      {"devFailNextMessage",
       [](const auto&, const CallReply& reply) {
         // The test hooks resolve at once; their effect shows on a later call.
         VeltoContentBlocker::devFailNextMessage();
         reply.ok();
       }},
      {"devDelayNextLoad",
       [](const auto& args, const CallReply& reply) {
         VeltoContentBlocker::devDelayNextLoad(args->template required<double>("ms"));
         reply.ok();
       }},
  };
}

}  // namespace pages::module_calls
