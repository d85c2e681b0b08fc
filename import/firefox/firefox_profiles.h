// The profiles a Firefox-family browser lists in its "profiles.ini": their names and folders,
// the default ones (by the install sections, else the profile's own flag) first.
#pragma once

#include <string>
#include <vector>

namespace velto_import {

namespace Firefox {
struct Profile {
  std::string name, path;
  bool isDefault = false;
  bool operator==(const Profile&) const = default;
};
std::vector<Profile> profiles(const std::string& ini);
}  // namespace Firefox

}  // namespace velto_import
