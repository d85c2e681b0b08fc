// Whether a launch goes to a development host app that shows the UI as a web UI, and which
// executable to start for it: the host app the developer named, then one of a fixed name beside
// the running app. Nothing in the launch calls it yet; a launch path that fills a request does.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace WebUIShellHost {

inline constexpr const char* argument = "--velto-shell=webui";
inline constexpr const char* hostAppVariable = "VELTO_WEBUI_APP";
inline constexpr const char* handedOffVariable = "VELTO_WEBUI_HANDED_OFF";
inline constexpr const char* devHostAppName = "Velto WebUI Dev.app";
inline constexpr const char* devHostBundleIdentifier = "com.velto.browser.webui-dev";
inline constexpr int refusedExitCode = 78;

struct Request {
  std::string dataDirectory;
  bool dataDirectoryDefaulted = false;
  std::optional<std::string> hostApp;
  bool handedOff = false;
  bool operator==(const Request&) const = default;
};

struct HandOff {
  std::string executable;
  bool operator==(const HandOff&) const = default;
};
struct Stay {
  std::string reason;
  bool operator==(const Stay&) const = default;
};
using Route = std::variant<HandOff, Stay>;

Route route(const Request& request, const std::string& runningBundle);
// The real path of the bundle's executable when the bundle is a usable host: an ".app" whose
// Info.plist names a plain executable inside its own Contents/MacOS that may be run.
std::optional<std::string> hostExecutable(const std::string& bundle, const std::optional<std::string>& requiredIdentifier);
bool sameFile(const std::string& a, const std::string& b);
std::vector<std::string> handOffArguments(std::vector<std::string> arguments);

}  // namespace WebUIShellHost
