// Moving keychain items between access groups: whether this build may touch a set of groups, and
// the move of every key and password of one group into another. The desktop's Secret Service
// keeps no access groups, so this system has no mover of its own: installed contexts carry none
// and the step is skipped; tests drive it through a substitute (access_groups_testing.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class AccessGroupMover {
 public:
  struct Moved {
    int moved = 0;
    std::optional<int32_t> failure;  // the last failing keychain status
  };
  virtual ~AccessGroupMover() = default;
  virtual bool entitled(const std::vector<std::string>& groups) const = 0;
  virtual Moved move(const std::string& from, const std::string& to) const = 0;
};

namespace KeychainAccessGroups {

// The page engine's group suffixes, in the order the launch forms the pairs.
inline const std::vector<std::string>& suffixes() {
  static const std::vector<std::string> list = {"webauthn", "unexportable-keys", "secure-payment-confirmation"};
  return list;
}

}  // namespace KeychainAccessGroups
