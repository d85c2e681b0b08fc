#include "import/firefox/firefox_profiles.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>

namespace velto_import {

std::vector<Firefox::Profile> Firefox::profiles(const std::string& ini) {
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
    std::optional<std::string> get(const std::string& k) const {
      for (const auto& [key, value] : keys) {
        if (key == k) return value;
      }
      return std::nullopt;
    }
  };
  std::vector<Section> sections;
  std::istringstream in(ini);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back({line.substr(1, line.size() - 2), {}});
    } else if (size_t eq = line.find('='); eq != std::string::npos && !sections.empty()) {
      sections.back().keys.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
  }
  std::vector<std::string> installDefaults;
  for (const auto& s : sections) {
    if (s.name.starts_with("Install")) {
      if (auto d = s.get("Default"); d && !d->empty()) installDefaults.push_back(*d);
    }
  }
  std::vector<Profile> defaults, others;
  for (const auto& s : sections) {
    if (!s.name.starts_with("Profile")) continue;
    auto path = s.get("Path");
    if (!path || path->empty()) continue;
    Profile p;
    p.path = *path;
    auto name = s.get("Name");
    p.name = name && !name->empty() ? *name : *path;
    p.isDefault = installDefaults.empty()
                      ? s.get("Default") == std::optional<std::string>("1")
                      : std::find(installDefaults.begin(), installDefaults.end(), *path) != installDefaults.end();
    (p.isDefault ? defaults : others).push_back(p);
  }
  defaults.insert(defaults.end(), others.begin(), others.end());
  return defaults;
}
}  // namespace velto_import
