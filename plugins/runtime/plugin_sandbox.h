// The confinement of one plug-in run: the paths it is built from, the checks that refuse a plug-in
// folder, program or data folder that would hand the plug-in the user's home, the browser's data or
// its settings, and the bubblewrap command line that opens exactly the plug-in's folder, its program
// (and the program's installation folder), its data folder and the system folders a program needs,
// with the network only when the run may use it. Also the certificate inputs of networked runs,
// and the same confinement for the programs plug-ins run after an update.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sandbox/bwrap_launcher.h"

struct stat;

namespace plugins {

struct PluginSandbox {
  enum class Kind { program, script };
  // The one refusal: a sentence for the user.
  struct Refusal {
    std::string sentence;
  };

  std::string home;
  std::string appData;
  std::string configFolder;
  std::string pluginFolder;
  std::string pluginData;
  std::string program;
  bool network = false;
  Kind kind = Kind::program;
  std::optional<std::string> officialCopy;
  std::optional<std::string> developer;

  static const std::vector<std::string>& searchPath();
  static const std::vector<std::string>& toolFolders();

  // The launcher's arguments up to the command; throws Refusal (from checked()).
  std::vector<std::string> arguments(int seccompDescriptor) const;
  // The system-call filter that goes with them.
  std::string seccompProgram() const;
  void checked() const;
  std::string installFolder() const;

  static std::optional<std::string> resolvedProgram(const std::string& name, const std::string& pluginFolder);
  static std::optional<std::string> developerFolder(const std::string& link);
  static std::vector<std::string> ancestors(const std::string& path, const std::string& root);

  // A program run after an update: the system, its version folder read-only, a private empty
  // temporary folder at `temporary` (its working folder) and at /tmp, and writable only those of
  // `homes` (the homes its environment names) that exist and take in none of the user's home,
  // Velto's data folder and its settings. No network: nothing grants one to these programs.
  static sandbox::Confinement afterUpdate(const std::string& versionFolder, const std::vector<std::string>& homes,
                                          const std::string& temporary, const std::string& home,
                                          const std::string& appData, const std::string& configFolder);

  // A is inside B: A begins with B and "/"; related: equal or either inside the other.
  static bool inside(std::string_view a, std::string_view b);
  static bool related(std::string_view a, std::string_view b);

  // ---- Certificates and the network environment of networked program runs ----
  static constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
  static constexpr size_t kSourceLimit = 4194304;

  struct Certificates {
    std::string replacement;
    std::string extra;
  };
  struct SourceIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    int64_t changedSeconds = 0, changedNanoseconds = 0;
    int64_t size = 0;
    bool operator==(const SourceIdentity&) const = default;
    // Of a file's status (from stat or fstat).
    static SourceIdentity of(const struct ::stat& status);
  };
  struct LoadedCertificates {
    Certificates certificates;
    std::map<std::string, SourceIdentity> identities;
    bool complete = true;
  };
  struct PreparedCertificates {
    enum class Kind { ready, offline, notConfigured, timedOut };
    Kind kind = Kind::offline;
    Certificates certificates;
  };
  struct NetworkEnvironment {
    std::vector<std::string> passed;
    std::vector<std::string> withheld;
  };
  using Environment = std::map<std::string, std::string>;

  static const std::vector<std::string>& certificateEnvironment();
  static const std::vector<std::string>& proxyEnvironment();
  static NetworkEnvironment networkEnvironment(const Environment& environment, bool network);
  static bool carriesCredentials(std::string_view value);
  static std::vector<std::string> extraCertificateSources(const Environment& environment, const std::string& system);
  static LoadedCertificates loadCertificates(const Environment& environment, const std::string& system);
  static std::optional<std::pair<std::string, SourceIdentity>> readIdentifiedSource(const std::string& path,
                                                                                    size_t limit);
  static std::vector<std::string> certificateBlocks(std::string_view text, size_t& visited);
  static std::optional<std::string> certificateDER(std::string_view base64);
  static std::optional<size_t> derLength(std::string_view bytes);
  // Into the data folder: the staged (replacement, extra) pair, or nothing.
  static std::optional<Certificates> stage(const PreparedCertificates& prepared, int dataFolder);
  static bool writeAtomically(int folder, const std::string& name, std::string_view contents);
  static std::vector<std::string> certificateVariables(const std::string& dataFolder,
                                                       const std::optional<Certificates>& staged);
};

}  // namespace plugins
