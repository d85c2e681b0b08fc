// VeltoEvents: the senders by domain and the consent epoch.
#include <map>
#include <memory>
#include <mutex>

#include "host/bridge_testing.h"
#include "host/download_mover.h"
#include "host/download_targets.h"
#include "host/velto_events.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace {

// Shared, so each event runs the registered sender itself (with whatever state it keeps), and a
// sender that replaces itself while it runs stays alive until it returns.
using SenderRef = std::shared_ptr<VeltoEvents::Sender>;

// Holds the senders keyed by domain. std::less<> lets a string_view domain be looked up without
// building a string. The map is allocated and never freed, so it is not destroyed during static
// destruction at exit.
std::map<std::string, SenderRef, std::less<>>& Senders() {
  static auto* senders = new std::map<std::string, SenderRef, std::less<>>();
  return *senders;
}

std::mutex& EpochLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::string& Epoch() {
  static auto* epoch = new std::string();
  return *epoch;
}

// Returns the text before the first dot: "history.changed" gives "history". A name with no dot,
// such as "cliControl", is its own domain.
std::string_view DomainOf(std::string_view name) {
  auto dot = name.find('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace

void VeltoEvents::setSender(Sender sender, const std::string& domain) {
  Senders()[domain] = std::make_shared<Sender>(std::move(sender));
}

// True only for a registered sender that holds a callable; an empty Sender counts as not
// listening.
bool VeltoEvents::listens(std::string_view domain) {
  auto& senders = Senders();
  auto it = senders.find(domain);
  return it != senders.end() && *it->second;
}

void VeltoEvents::emit(const std::string& name, const velto::Value& given) {
  velto::Value data = given;
  // Download changes pass through both download hooks before they are sent, and the mover may
  // replace the data. Wall time is converted from milliseconds to seconds for the first hook.
  if (name == "downloads.changed" && !data.isNull()) {
    double nowSeconds = static_cast<double>(foundation::Clock::wallMillis()) / 1000.0;
    velto_files::NoteDownloadEvent(data, nowSeconds);
    data = VeltoDownloadMover::shared().noteDownloadEvent(data);
  }
  auto& senders = Senders();
  auto it = senders.find(DomainOf(name));
  if (it == senders.end() || !*it->second) return;
  // Null data reaches the sender as an empty object.
  SenderRef sender = it->second;
  (*sender)(name, data.isNull() ? velto::Value::object() : data);
}

std::string VeltoEvents::consentEpoch() {
  std::lock_guard<std::mutex> hold(EpochLock());
  return Epoch();
}

// An absent epoch is stored as the empty string. The notification is posted on the main queue,
// after the lock is released, and only when the text changed, so setting the same epoch twice
// posts once.
void VeltoEvents::setConsentEpoch(const std::optional<std::string>& epoch) {
  std::string text = epoch.value_or("");
  bool changed;
  {
    std::lock_guard<std::mutex> hold(EpochLock());
    changed = Epoch() != text;
    Epoch() = text;
  }
  if (changed) {
    dispatch::Queue::main().async(
        [] { foundation::NotificationCenter::defaultCenter().post("VeltoConsentEpochDidChange"); });
  }
}

namespace velto_host::testing {

// Drops every sender and the epoch without posting the change notification.
void ResetEventPath() {
  Senders().clear();
  std::lock_guard<std::mutex> hold(EpochLock());
  Epoch().clear();
}

}  // namespace velto_host::testing
