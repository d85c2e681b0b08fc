// Finds which supported browsers have data here, their profiles and what each profile offers,
// looking only at which files exist and at the small files that name profiles; it never opens a
// database. With an application-support folder given (the "importSourceDir" instance value) the
// folders are laid out as on the browsers' desktop installs elsewhere (Application Support +
// dataPath); without, each browser's Linux folder under the config or home folder is used.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "import/browser_definition.h"

namespace velto_import {

class BrowserDiscovery {
 public:
  using LocateApp = std::function<std::optional<std::string>(const std::vector<std::string>& bundleIds)>;
  using IconFor = std::function<std::optional<std::string>(const std::string& app, const std::string& id)>;

  // `applicationSupport` absent: the Linux layout under `home` and `configHome`.
  BrowserDiscovery(std::optional<std::string> applicationSupport, std::string diaApp, LocateApp locateApp,
                   IconFor iconFor, std::string home = {}, std::string configHome = {});

  std::vector<BrowserSource> list() const;
  std::optional<BrowserSource> source(const BrowserDefinition& definition) const;
  std::optional<BrowserProfile> profile(const BrowserDefinition& definition, const std::string& id) const;
  // Throws ImportError: unsupported "<name> has no profiles on disk", notFound "Unknown profile"
  // (an id that leaves the data folder) or "Profile <id> not found".
  std::string profileDirectory(const BrowserDefinition& definition, const std::string& id) const;
  std::optional<std::string> dataDirectory(const BrowserDefinition& definition) const;

  std::vector<BrowserProfile> firefoxProfiles(const BrowserDefinition& definition) const;
  std::vector<BrowserProfile> chromiumProfiles(const BrowserDefinition& definition,
                                               const std::optional<std::string>& only) const;
  void attachArcSpaces(std::vector<BrowserProfile>& profiles) const;
  static void attachZenSpaces(BrowserProfile& profile, const std::string& folder, const std::string& profileId);
  bool asksAppForTabs(const BrowserDefinition& definition) const;
  static bool isProfile(const std::string& folder);
  static std::vector<ImportKind> chromiumKinds(const std::string& folder, bool arc);
  std::vector<ImportKind> arcExtraKinds(const std::map<std::string, std::string>& spaces) const;
  static bool isAccessDenied(const std::string& folder);

  // Where Arc keeps its files (the desktop layout only; empty in the Linux layout).
  std::string arcFile(const std::string& name) const;
  // Arc's preferences file, in the Library folder above Application Support.
  std::string arcPreferences() const;
  // Whether Safari's library files lie in the Library folder above Application Support.
  bool safariLibrary() const;
  const std::optional<std::string>& applicationSupport() const { return applicationSupport_; }

 private:
  std::optional<std::string> applicationSupport_;
  std::string diaApp_;
  LocateApp locateApp_;
  IconFor iconFor_;
  std::string home_, configHome_;
};

}  // namespace velto_import
