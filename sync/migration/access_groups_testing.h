// For tests: an access-group mover over groups held in memory, with the entitlement list and the
// statuses a move is to fail with.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/migration/access_groups.h"

namespace KeychainAccessGroups::testing {

class Substitute : public AccessGroupMover {
 public:
  struct State {
    std::optional<std::vector<std::string>> entitlement;  // none: no entitlement at all
    std::map<std::string, int> items;                     // group → items in it
    std::map<std::string, int32_t> failing;               // old group → status its move fails with
    std::vector<std::string> calls;                       // "from>to", in order
  };
  explicit Substitute(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool entitled(const std::vector<std::string>& groups) const override {
    if (!state_->entitlement) return false;
    for (const auto& group : groups)
      if (std::find(state_->entitlement->begin(), state_->entitlement->end(), group) == state_->entitlement->end())
        return false;
    return true;
  }
  Moved move(const std::string& from, const std::string& to) const override {
    state_->calls.push_back(from + ">" + to);
    if (auto failing = state_->failing.find(from); failing != state_->failing.end()) return {0, failing->second};
    int count = state_->items[from];
    state_->items[from] = 0;
    state_->items[to] += count;
    return {count, std::nullopt};
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace KeychainAccessGroups::testing
