// The VeltoPlugins functions for plug-ins' command-line programs: linking and unlinking, the
// earlier installations still present, the program registry, sweeps, and the counts of
// after-update programs stopped at quit. Each answers from the program links' own queue; the
// promise is settled on the main queue.
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "plugins/plugins_module.h"
#include "plugins/programs/program_links.h"
#include "shell/declaration.h"

namespace {

using Object = velto::Value::Object;

// Wires the VeltoPlugins functions for plug-ins' command-line programs to PluginProgramLinks. Each
// function hands its arguments to the matching links call. Each function that takes a promise
// resolves it through settle(), which moves the result onto the main queue whatever queue the
// links answer on, so a promise is never settled from the links' own queue. Owner lists become an
// array and a finished sweep resolves with an empty value. The consent setter takes no promise and
// returns nothing.
void settle(const modules::Promise& promise, velto::Value value) {
  dispatch::Queue::main().async([promise, value = std::move(value)] { promise.resolve(value); });
}

}  // namespace

void PluginsModule::definePrograms(shell::DeclaredDefinition& declared) {
  namespace links = plugins::PluginProgramLinks;
  declared
      .implement("linkPrograms",
                 [](Object request, modules::Promise promise) {
                   // The request object is handed over whole, and the reply object comes back
                   // unchanged.
                   links::link(std::move(request), [promise](Object reply) { settle(promise, velto::Value(std::move(reply))); });
                 })
      .implement("unlinkPrograms",
                 [](std::string name, std::vector<std::string> programs, bool remove, modules::Promise promise) {
                   links::unlink(name, std::move(programs), remove,
                                 [promise](Object reply) { settle(promise, velto::Value(std::move(reply))); });
                 })
      .implement("legacyProgramsInstalled",
                 [](modules::Promise promise) {
                   // The owner names are turned into an array value before settling.
                   links::legacyInstalled([promise](std::vector<std::string> owners) {
                     velto::Value::Array list;
                     for (auto& owner : owners) list.emplace_back(std::move(owner));
                     settle(promise, velto::Value(std::move(list)));
                   });
                 })
      .implement("programRegistry",
                 [](modules::Promise promise) {
                   links::registry([promise](velto::Value registry) { settle(promise, std::move(registry)); });
                 })
      .implement("sweepPrograms",
                 [](std::vector<std::string> keeping, modules::Promise promise) {
                   // Nothing is reported back. The empty value only marks that the sweep is
                   // finished.
                   links::sweep(std::move(keeping), [promise] { settle(promise, velto::Value()); });
                 })
      .implement("takeAfterUpdateQuitStops",
                 [](modules::Promise promise) {
                   links::takeQuitStops([promise](Object stops) { settle(promise, velto::Value(std::move(stops))); });
                 })
      .implement("setAfterUpdateQuitConsent", [](std::string consent) { links::setQuitStopsConsent(std::move(consent)); });
}
