// The machine's location permission through GeoClue (org.freedesktop.GeoClue2 on the system bus,
// through GIO). GeoClue keeps no answer that can be read without asking, so the status starts
// "not determined" and becomes what the last request found: authorised when GeoClue let a client
// start, denied when it refused or isn't there. Location services count as switched off when
// GeoClue runs but offers no accuracy at all. Main thread; requests run on a queue of their own and
// the delegate hears the change on the main queue.
#pragma once

#include <functional>

namespace location {

enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorizedAlways = 3, authorizedWhenInUse = 4 };

class LocationManager {
 public:
  static LocationManager& shared();

  AuthorizationStatus authorizationStatus() const;
  // False only when GeoClue answers that it offers no accuracy (the system switch is off).
  static bool locationServicesEnabled();
  // Asks GeoClue once; the delegate is called when the status has changed.
  void requestWhenInUseAuthorization();
  void setDelegate(std::function<void()> didChangeAuthorization);

 private:
  LocationManager() = default;
};

}  // namespace location
