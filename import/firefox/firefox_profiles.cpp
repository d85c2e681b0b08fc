#include "import/firefox/firefox_profiles.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace velto_import {

namespace {

// Line breaks: LF, CR, CR LF, vertical tab, form feed, U+0085, U+2028 and U+2029 (the last
// three as UTF-8). Empty lines are dropped.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  auto cut = [&](size_t end, size_t next) {
    if (end > start) out.push_back(text.substr(start, end - start));
    start = i = next;
  };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\v' || c == '\f') {
      cut(i, i + 1);
    } else if (c == '\r') {
      cut(i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1);
    } else if (text.substr(i, 2) == "\xC2\x85") {
      cut(i, i + 2);
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      cut(i, i + 3);
    } else {
      ++i;
    }
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Without white space at either end: ASCII blanks and the Unicode space separators.
std::string_view trimmed(std::string_view line) {
  static constexpr std::string_view kWide[] = {
      "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (bool changed = true; changed;) {
    changed = false;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1), changed = true;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1), changed = true;
    for (std::string_view w : kWide) {
      if (line.starts_with(w)) line.remove_prefix(w.size()), changed = true;
      if (line.ends_with(w)) line.remove_suffix(w.size()), changed = true;
    }
  }
  return line;
}

}  // namespace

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
    // A later line of the same key replaces the earlier value.
    void set(std::string key, std::string value) {
      for (auto& [k, v] : keys) {
        if (k == key) {
          v = std::move(value);
          return;
        }
      }
      keys.emplace_back(std::move(key), std::move(value));
    }
  };
  std::vector<Section> sections;
  for (std::string_view raw : lines(ini)) {
    std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back({std::string(line.substr(1, line.size() - 2)), {}});
    } else if (size_t eq = line.find('='); eq != std::string_view::npos && !sections.empty()) {
      sections.back().set(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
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
    p.name = name ? *name : *path;  // a Name present but empty stays empty
    p.isDefault = installDefaults.empty()
                      ? s.get("Default") == std::optional<std::string>("1")
                      : std::find(installDefaults.begin(), installDefaults.end(), *path) != installDefaults.end();
    (p.isDefault ? defaults : others).push_back(p);
  }
  defaults.insert(defaults.end(), others.begin(), others.end());
  return defaults;
}
}  // namespace velto_import
