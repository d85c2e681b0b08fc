/*
 * Receives URLs to open, splits them into batches by sender and sends each as an openURLs shell
 * event. A batch the channel refuses is kept in a process-wide queue, which flush() drains in
 * order once delivery succeeds.
 */
#include "shell/open_url_inbox.h"

#include "platform/appkit/event.h"
#include "platform/foundation/dispatch.h"
#include "shell/host_services.h"
#include "shell/windows/link_activation_order.h"
#include "shell/windows/riredo_handoff.h"
#include "shell/windows/window_manager.h"
#include "shell/shell_events.h"
#include "shell/shell_internal.h"

namespace OpenURLInbox {
namespace {

// Not delivered yet, oldest first. No limit and no expiry: it empties only by delivery.
std::vector<Batch>& pending() {
  static auto* batches = new std::vector<Batch>();
  return *batches;
}

// A false result means the batch was not sent and must be kept.
bool deliver(const Batch& batch) { return ShellEvents::send(ShellEvents::Channel::openURLs, batch.payload()); }

}  // namespace

velto::Value::Object Batch::payload() const {
  velto::Value::Array list;
  for (const std::string& url : urls) list.emplace_back(url);
  velto::Value::Object body;
  body.set("urls", velto::Value(std::move(list)));
  body.set("pointer", velto::Value(velto::Value::Array{velto::Value(pointer.x), velto::Value(pointer.y)}));
  if (!source.isNull()) body.set("source", source);
  if (returnTo) body.set("returnTo", velto::Value(*returnTo));
  return body;
}

void receiveFromOtherApp(const std::vector<std::string>& urls) {
  WindowManager::shared().linkActivation().linkArrived(urls);
  receive(urls);
}

void receive(const std::vector<std::string>& urls) {
  dispatch::assertMainThread("OpenURLInbox::receive");
  // One pointer reading stamps every group of this call.
  const appkit::NSPoint pointer = appkit::NSEvent::mouseLocation();
  std::vector<Batch> groups;
  for (const std::string& url : urls) {
    velto::Value sender = ShellHostServices::senderOfOpenedURL(url);
    // Sender values other than an object or null become null, so they compare equal to unknown
    // senders.
    if (!sender.isNull() && !sender.isObject()) sender = velto::Value();
    // Only the last group of this call is compared: a change of sender starts a new group.
    if (!groups.empty() && groups.back().source == sender) {
      groups.back().urls.push_back(url);
      continue;
    }
    std::optional<std::string> sentBy;
    if (const velto::Value* id = sender.isObject() ? sender.find("bundleId") : nullptr; id && id->isString())
      sentBy = id->asString();
    // For example, senders A, A, B, A give three groups: [a1, a2], [b], [a3].
    groups.push_back({{url}, pointer, sender, RiredoVeltoHandoff::shared().appForLink(sentBy)});
  }
  for (Batch& group : groups) {
    if (deliver(group)) continue;
    auto& kept = pending();
    // Merging needs the same source and returnTo; the merged batch takes the newest pointer
    // position.
    if (!kept.empty() && kept.back().source == group.source && kept.back().returnTo == group.returnTo) {
      Batch& last = kept.back();
      last.urls.insert(last.urls.end(), group.urls.begin(), group.urls.end());
      last.pointer = pointer;
    } else {
      kept.push_back(std::move(group));
    }
  }
}

void flush() {
  dispatch::assertMainThread("OpenURLInbox::flush");
  auto& kept = pending();
  while (!kept.empty()) {
    // Stops at the first failure, leaving that batch and later ones for the next flush so order is
    // kept. Erasing only after success keeps a failed front batch intact.
    if (!deliver(kept.front())) return;
    kept.erase(kept.begin());
  }
}

}  // namespace OpenURLInbox

namespace shell::internal {
std::vector<OpenURLInbox::Batch>& pendingBatches() { return OpenURLInbox::pending(); }
}  // namespace shell::internal
