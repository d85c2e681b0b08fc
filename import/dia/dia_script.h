// Dia's windows as its scripting reports them (window, profile section, tab), with their JSON
// form, and the sources of them: the running app (dia_apple_events.h) or, in test instances, a
// JSON file of the same form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

namespace velto_import {

namespace DiaScript {
struct Tab {
  std::string id, title;
  std::optional<std::string> url;
  bool isPinned = false, isFocused = false;
  bool operator==(const Tab&) const = default;
};
struct Profile {
  std::string name;
  int64_t index = 0;
  std::vector<Tab> tabs;
  bool operator==(const Profile&) const = default;
};
struct Window {
  std::string id, name;
  int64_t index = 0;
  std::vector<Profile> profiles;
  bool operator==(const Window&) const = default;
};
velto::Value toJSON(const std::vector<Window>& windows);
// Every key required but a tab's "url"; throws JSONReadError.
std::vector<Window> windowsFromJSON(const velto::Value& value);
}  // namespace DiaScript

class DiaScriptingSource {
 public:
  virtual ~DiaScriptingSource() = default;
  // Throws ImportError.
  virtual std::vector<DiaScript::Window> windows() = 0;
};

// A test instance's stand-in for the running app: windows read from a JSON file; unreadable
// "Dia couldn't list its tabs" when it can't be read or decoded.
class DiaFixtureWindows : public DiaScriptingSource {
 public:
  explicit DiaFixtureWindows(std::string path) : path_(std::move(path)) {}
  std::vector<DiaScript::Window> windows() override;

 private:
  std::string path_;
};

}  // namespace velto_import
