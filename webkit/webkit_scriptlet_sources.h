// The scriptlet code shipped with the rulesets, joined per JavaScript world, the bundle's scriptlet
// secret (the name of the page global the gate empties on trusted pages), and the procedural
// filterer's source.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct WebKitScriptletSources {
  std::string main;
  std::string isolated;
  std::string secret;
  std::string procedural;

  // None when `secret` is empty.
  static std::optional<WebKitScriptletSources> load(const std::vector<std::string>& ids,
                                                    const std::map<std::string, std::vector<std::string>>& worlds,
                                                    const std::string& secret, const std::string& folder);
};
