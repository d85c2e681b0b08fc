// Facts about the running process: its environment (read and changed under one lock, so our own
// threads never race on it), its arguments as main received them, home folder, id and names.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

class ProcessInfo {
 public:
  static ProcessInfo& processInfo();

  // A copy of the whole environment, by name.
  std::map<std::string, std::string> environment() const;
  std::optional<std::string> environmentValue(std::string_view name) const;
  void setEnvironmentValue(std::string_view name, std::string_view value);
  void unsetEnvironmentValue(std::string_view name);

  // The arguments main received; empty until setArguments.
  std::vector<std::string> arguments() const;
  void setArguments(int argc, const char* const* argv);
  void setArguments(std::vector<std::string> arguments);

  // $HOME, or the password database's home folder when $HOME is unset or empty.
  std::string homeDirectory() const;
  int processIdentifier() const;
  // The executable's file name (without its folder).
  std::string processName() const;
  std::string hostName() const;
  // The system runs in its low-power profile (the firmware's platform profile says "low-power").
  bool isLowPowerModeEnabled() const;

 private:
  ProcessInfo() = default;
};

namespace testing {
// Where isLowPowerModeEnabled reads the platform profile; empty puts the system's file back.
void setPlatformProfilePath(std::string path);
}  // namespace testing

}  // namespace foundation
