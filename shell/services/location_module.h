// The module the UI knows as "VeltoLocation": whether the app may use the machine's location, the
// request for it, and the location settings (the desktop has no settings page to open, so that
// opens nothing). `LocationAccess` does the work over platform/location (GeoClue). A background
// instance, and a test instance given the test value "systemLocationPermission", never asks the
// system: it answers a fake status and counts the requests the UI made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/modules/module.h"

class LocationAccess {
 public:
  using Completion = std::function<void(std::string)>;
  // Main queue, as everything here.
  static LocationAccess& shared();

  // "granted", "denied", "restricted", "notDetermined" or "servicesOff".
  std::string currentStatus() const;
  void request(Completion completion);
  void openSettings();
  void locationManagerDidChangeAuthorization();
  int fakeRequests() const { return fakeRequests_; }

 private:
  LocationAccess();
  static std::optional<std::string> initialFakeStatus();
  void finish();

  std::vector<Completion> waiting_;
  // The pending request's deadline, by number: finishing moves the number on, so an older
  // deadline that fires later does nothing.
  uint64_t deadline_ = 0;
  bool deadlinePending_ = false;
  std::optional<std::string> fakeStatus_;
  int fakeRequests_ = 0;
};

class LocationModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};

namespace services::testing {
// Forgets the location access, so the next use makes a fresh one, as at first use.
void resetLocationAccess();
}  // namespace services::testing
