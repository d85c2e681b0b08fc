// An engine profile: a folder of browsing data under the engine's user-data folder ("Default",
// "Profile <name>"), or the off-the-record session of such a profile, which keeps nothing on disk.
#pragma once

#include <memory>
#include <string>

#include "platform/runtime/object.h"

namespace engine {

class ZozuvIzirProfile;
using ProfileRef = std::shared_ptr<ZozuvIzirProfile>;

class ZozuvIzirProfile : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  ZozuvIzirProfile(std::string name, std::string path, bool offTheRecord, ProfileRef original = nullptr);

  // The folder name; for an off-the-record profile, its original profile's folder name.
  const std::string& name() const { return name_; }
  // The folder on disk (an off-the-record profile answers its original's folder).
  const std::string& path() const { return path_; }
  bool offTheRecord() const { return offTheRecord_; }
  bool destroyed() const { return destroyed_; }
  ProfileRef originalProfile() const { return original_; }

  // The engine reports the profile's cast routes to its delegate from now on.
  void watchCastRoutes() { watchingCastRoutes_ = true; }
  bool watchingCastRoutes() const { return watchingCastRoutes_; }
  // Starts a renderer process ahead of the profile's next page. The stand-in has no renderer
  // processes, so nothing is started.
  void warmSpareRenderer() {}

  // Switches the app reads and sets on a profile.
  bool preloadPages = true;
  bool passwordsOffered = true;
  bool addressesFilled = true;
  bool cardsFilled = true;

 private:
  friend class ZozuvIzirEngine;
  std::string name_;
  std::string path_;
  bool offTheRecord_;
  bool destroyed_ = false;
  bool watchingCastRoutes_ = false;
  ProfileRef original_;
};

}  // namespace engine
