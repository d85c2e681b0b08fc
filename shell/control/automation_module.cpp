/*
 * Declares the automation native module. Its create and destroy hooks attach to and detach from
 * the shared control socket, so socket events reach the module as events. Each method forwards to
 * that socket or to the current control host, resolving promises from their callbacks. The
 * file-arm methods answer with an empty object, zero or false when the host lacks the matching
 * callback.
 */
#include "shell/control/automation_module.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/modules/promise.h"
#include "shell/control/control_host.h"
#include "shell/control/control_socket.h"
#include "shell/declaration.h"
#include "shell/declarations.h"

using control::ControlHost;
using control::ControlSocket;
using velto::Value;

modules::ModuleDefinition AutomationModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::AutomationNative(), d);
  // The module's address is the key under which the socket keeps this module's event sink, and
  // create and destroy must use the same key.
  const void* owner = this;
  d.onCreate([this, owner] {
    // A weak reference makes the socket's callback drop events once the module is gone instead of
    // keeping it alive.
    std::weak_ptr<modules::Module> weak = weak_from_this();
    ControlSocket::shared().attach(owner, [weak](const std::string& event, Value::Object payload) {
      if (auto module = weak.lock()) module->sendEvent(event, Value(std::move(payload)));
    });
  });
  // Captures only the key, not this, since detaching needs nothing else from the module.
  d.onDestroy([owner] { ControlSocket::shared().detach(owner); });

  declared
      .implement("start",
                 [](modules::Promise promise) {
                   // The promise resolves with the status object the socket reports.
                   ControlSocket::shared().start([promise](Value::Object status) { promise.resolve(Value(status)); });
                 })
      .implement("stop", [](modules::Promise promise) { ControlSocket::shared().stop([promise] { promise.resolve(); }); })
      .implement("reply",
                 [](int64_t connection, std::string line, int64_t ticket) {
                   // Returns nothing to the caller; the line and ticket go to the socket for the
                   // given connection.
                   ControlSocket::shared().reply(connection, line, ticket);
                 })
      .implement("cutOff", [] { return ControlSocket::shared().cutOff(); })
      .implement("broadcast",
                 [](std::vector<int64_t> connections, std::string line) {
                   ControlSocket::shared().broadcast(connections, line);
                 })
      .implement("devtoolsEndpoint",
                 [](int64_t connection, modules::Promise promise) {
                   ControlSocket::shared().devtoolsEndpoint(
                       connection, [promise](Value::Object answer) { promise.resolve(Value(answer)); });
                 })
      .implement("answerPeer",
                 [](int64_t ask, std::string answer, modules::Promise promise) {
                   ControlSocket::shared().answerPeer(ask, answer, [promise](bool applied) { promise.resolve(applied); });
                 })
      .implement("approvals",
                 [](modules::Promise promise) {
                   ControlSocket::shared().approvals([promise](Value::Object list) { promise.resolve(Value(list)); });
                 })
      .implement("revokeApproval",
                 [](std::string key, modules::Promise promise) {
                   ControlSocket::shared().revokeApproval(key, [promise](bool revoked) { promise.resolve(revoked); });
                 })
      .implement("armFiles",
                 [](Value::Object spec, modules::Promise promise) {
                   // The host is looked up on every call rather than kept.
                   ControlHost host = ControlHost::current();
                   // Without an armFiles callback the promise resolves at once with an empty
                   // object rather than staying pending.
                   if (!host.armFiles) {
                     promise.resolve(Value::object());
                     return;
                   }
                   host.armFiles(spec, [promise](Value::Object result) { promise.resolve(Value(result)); });
                 })
      .implement("disarmFiles",
                 [](std::optional<std::vector<std::string>> ids, bool purge) {
                   ControlHost host = ControlHost::current();
                   // The host's result is converted to a double; without the callback the answer
                   // is 0.
                   return host.disarmFiles ? static_cast<double>(host.disarmFiles(ids, purge)) : 0.0;
                 })
      .implement("fileArms",
                 [] {
                   ControlHost host = ControlHost::current();
                   std::vector<Value::Object> arms;
                   // Elements that are not objects are skipped, and a host without fileArms gives
                   // an empty list.
                   if (host.fileArms)
                     for (const Value& arm : host.fileArms())
                       if (arm.isObject()) arms.push_back(arm.asObject());
                   return arms;
                 })
      .implement("claimArmedDownload",
                 [](std::string arm, std::string download, std::string path) {
                   ControlHost host = ControlHost::current();
                   // Without the callback the answer is an empty object.
                   return host.claimArmedDownload ? host.claimArmedDownload(arm, download, path) : Value::Object{};
                 })
      .implement("placeArmedDownload",
                 [](std::string arm, std::string download, std::string path, modules::Promise promise) {
                   ControlHost host = ControlHost::current();
                   // As with armFiles, a missing callback resolves the promise at once with an
                   // empty object.
                   if (!host.placeArmedDownload) {
                     promise.resolve(Value::object());
                     return;
                   }
                   host.placeArmedDownload(arm, download, path,
                                           [promise](Value::Object result) { promise.resolve(Value(result)); });
                 })
      .implement("releaseArmedDownload",
                 [](std::string arm, std::string download, std::string state) {
                   ControlHost host = ControlHost::current();
                   // False when the callback is missing, else whatever it returns.
                   return host.releaseArmedDownload && host.releaseArmedDownload(arm, download, state);
                 });
  declared.finish();
  return d;
}
