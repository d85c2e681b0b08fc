/*
 * Answers the UI's location-permission questions through one lazily built LocationAccess, using
 * either a fake status or the platform location manager. A request that finds notDetermined queues
 * its completion; only the first queued request asks the system and arms a 180-second deadline.
 * finish runs when the authorization leaves notDetermined or when that deadline fires. It answers
 * every queued completion with the status at that moment and advances the deadline number, so a
 * stale deadline does nothing.
 */
#include "shell/services/location_module.h"

#include <chrono>

#include "platform/location/location_manager.h"
#include "shell/declarations.h"
#include "shell/services/services_host.h"

using velto::Value;

namespace {

constexpr auto kRequestDeadline = std::chrono::seconds(180);
constexpr const char* kTestValue = "systemLocationPermission";

LocationAccess*& instance() {
  // A raw pointer so resetLocationAccess can delete it and set it back to null.
  static LocationAccess* access = nullptr;
  return access;
}

std::optional<std::string> testValue() {
  auto host = services::ServicesHost::current();
  return host.testValue ? host.testValue(kTestValue) : std::nullopt;
}

}  // namespace

LocationAccess& LocationAccess::shared() {
  if (!instance()) instance() = new LocationAccess();
  return *instance();
}

LocationAccess::LocationAccess() : fakeStatus_(initialFakeStatus()) {
  // The delegate looks up the instance on each call rather than capturing this, so after a reset
  // it reaches the new instance, or nothing.
  location::LocationManager::shared().setDelegate([] {
    if (instance()) instance()->locationManagerDidChangeAuthorization();
  });
}

// A test value wins: "ask" starts as notDetermined and any other value is reported as it is.
// Without one, a background instance fakes notDetermined.
std::optional<std::string> LocationAccess::initialFakeStatus() {
  std::optional<std::string> value = testValue();
  if (!value) {
    auto host = services::ServicesHost::current();
    if (host.background && host.background()) return "notDetermined";
    return std::nullopt;
  }
  if (*value == "ask") return "notDetermined";
  return value;
}

std::string LocationAccess::currentStatus() const {
  if (fakeStatus_) return *fakeStatus_;
  if (!location::LocationManager::locationServicesEnabled()) return "servicesOff";
  switch (location::LocationManager::shared().authorizationStatus()) {
    case location::AuthorizationStatus::notDetermined: return "notDetermined";
    case location::AuthorizationStatus::restricted: return "restricted";
    case location::AuthorizationStatus::denied: return "denied";
    // Any status other than the three listed counts as granted.
    default: return "granted";
  }
}

void LocationAccess::request(Completion completion) {
  std::string status = currentStatus();
  // A settled status answers at once, without asking the system.
  if (status != "notDetermined") return completion(status);
  if (fakeStatus_) {
    fakeRequests_ += 1;
    // In fake mode only the "ask" test value turns a request into a grant. A background or other
    // fake status stays as it is, and the request is only counted.
    if (testValue() == std::optional<std::string>("ask")) fakeStatus_ = "granted";
    return completion(currentStatus());
  }
  waiting_.push_back(std::move(completion));
  if (waiting_.size() > 1) return;  // one request to the system serves them all
  uint64_t number = ++deadline_;
  deadlinePending_ = true;
  dispatch::Queue::main().after(kRequestDeadline, [number] {
    LocationAccess* access = instance();
    // Fires finish only if this deadline is still the pending one, so it does nothing after an
    // earlier finish.
    if (access && access->deadlinePending_ && access->deadline_ == number) access->finish();
  });
  location::LocationManager::shared().requestWhenInUseAuthorization();
}

void LocationAccess::finish() {
  deadlinePending_ = false;
  ++deadline_;
  std::vector<Completion> taken;
  taken.swap(waiting_);
  // Completions run after waiting_ has been emptied, so one that calls request again starts a
  // fresh system request.
  std::string status = currentStatus();
  for (auto& completion : taken) completion(status);
}

void LocationAccess::locationManagerDidChangeAuthorization() {
  // A change that leaves the status notDetermined keeps the completions waiting.
  if (location::LocationManager::shared().authorizationStatus() == location::AuthorizationStatus::notDetermined)
    return;
  finish();
}

void LocationAccess::openSettings() {
  // The desktop has no location page of its own that a link opens.
}

modules::ModuleDefinition LocationModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::LocationNative(), d);
  declared.implement("locationPermission", [] { return LocationAccess::shared().currentStatus(); })
      .implement("requestLocationPermission",
                 [](modules::Promise promise) {
                   LocationAccess::shared().request([promise](std::string status) { promise.resolve(Value(status)); });
                 })
      .implement("openLocationSettings", [] { LocationAccess::shared().openSettings(); })
      .implement("devLocationRequests", [] { return static_cast<int64_t>(LocationAccess::shared().fakeRequests()); });
  declared.finish();
  return d;
}

namespace services::testing {
void resetLocationAccess() {
  // The next shared() then builds a new instance, which runs initialFakeStatus again and sets the
  // delegate again.
  delete instance();
  instance() = nullptr;
}
}  // namespace services::testing
