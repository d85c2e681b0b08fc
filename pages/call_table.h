// The one machine every page engine module is: a domain ("history", "webKit") and its handlers
// by call name. The UI calls the module's "call" with a call name, a profile and the JSON text of
// the arguments; the table finds the handler, parses the arguments and lets the handler answer
// once through a CallReply. Engine events of the domain come back as the module's one event.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pages/call_args.h"
#include "pages/call_reply.h"
#include "platform/modules/module.h"
#include "platform/modules/promise.h"

namespace pages {

class CallTable {
 public:
  // Answers through the reply, now or later, or throws at once (BadCallArgs for a refused
  // argument, anything else with its description).
  using Handler = std::function<void(const std::shared_ptr<const CallArgs>& args, const CallReply& reply)>;

  // A repeated call name is a fault of the table's author: it throws std::logic_error.
  CallTable(std::string domain, std::vector<std::pair<std::string, Handler>> handlers);

  const std::string& domain() const { return domain_; }
  // "Velto" and the domain with its first letter upper-cased ("contentBlocker": VeltoContentBlocker).
  std::string moduleName() const;
  bool has(const std::string& call) const { return handlers_.count(call) != 0; }

  // A copy without those calls.
  CallTable dropping(const std::set<std::string>& calls) const;
  // Outside a test instance, a copy without the test-only calls; in one, the table as it is.
  CallTable droppingOutsideTests(const std::set<std::string>& testOnly) const;

  // Declares the asynchronous function "call" (call name, profile, JSON text) on the main queue.
  void addFunction(modules::ModuleDefinition& definition) const;
  // The dispatch: ERR_UNKNOWN_CALL for a name without a handler, ERR_BAD_ARGS for arguments
  // that aren't an object or that the handler refuses at once; otherwise the handler answers.
  void run(const std::string& call, const std::string& profile, const std::string& json,
           const modules::Promise& promise) const;
  // Makes the module the sender of the domain's engine events, as {"name", "data"} under the
  // event named after the domain. Held weakly: events after the module has gone are dropped.
  void forwardEvents(const std::shared_ptr<modules::Module>& module) const;

 private:
  std::string domain_;
  std::map<std::string, Handler> handlers_;
};

// A page engine module: its table, and whether it sends the domain's events.
class CallTableModule : public modules::Module {
 public:
  CallTableModule(std::shared_ptr<const CallTable> table, bool hasEvents)
      : table_(std::move(table)), hasEvents_(hasEvents) {}
  modules::ModuleDefinition definition() override;

 protected:
  // For modules with functions of their own beside "call": the definition so far.
  modules::ModuleDefinition tableDefinition();

 private:
  std::shared_ptr<const CallTable> table_;
  bool hasEvents_;
};

}  // namespace pages
