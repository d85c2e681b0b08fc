// The one launch configuration of the process: data and configuration folders, the kind of
// instance (background, prewarm, isolated, test), instance values, launch switches, trace areas and
// test values, the switches handed to the page engine and the environment for child processes.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

class VeltoLaunchConfig {
 public:
  using Environment = std::map<std::string, std::string>;
  // Whether the running code is signed for distribution. An empty test counts as "signed": an
  // instance that can't tell must never become a test instance by accident.
  using SignatureTest = std::function<bool()>;

  // The fixed key tables, in their order; keys compare exactly, case included.
  static const std::vector<std::string_view>& instanceKeys();
  static const std::vector<std::string_view>& engineInstanceKeys();
  static const std::vector<std::string_view>& engineTestKeys();
  static const std::vector<std::string_view>& appTestKeys();
  static const std::vector<std::string_view>& commaValueKeys();
  static const std::vector<std::string_view>& traceAreas();
  static const std::vector<std::string_view>& switchOnWords();
  static const std::vector<std::string_view>& switchOffWords();
  static const std::vector<std::string_view>& flagOffWords();

  // The configuration of this process, made on first use from its environment.
  static VeltoLaunchConfig& shared();

  // Reads only the environment and keeps the signature test; the arguments and the home folder
  // given here are not consulted (the default folders use the home folder the system reports).
  VeltoLaunchConfig(Environment environment, std::vector<std::string> arguments,
                    std::string homeDirectory, SignatureTest signedForDistribution);

  VeltoLaunchConfig(const VeltoLaunchConfig&) = delete;
  VeltoLaunchConfig& operator=(const VeltoLaunchConfig&) = delete;

  const std::optional<std::string>& dataDirectory() const { return dataDirectory_; }
  const std::string& configDirectory() const { return configDirectory_; }
  bool background() const { return background_; }
  std::optional<int> remoteDebuggingPort() const { return remoteDebuggingPort_; }
  bool prewarm() const { return prewarm_; }
  const std::optional<std::string>& feedbackURL() const { return feedbackURL_; }
  bool isolated() const { return dataDirectory_.has_value(); }
  bool testInstance() const;
  const Environment& environmentForChildProcesses() const { return childEnvironment_; }

  // The development web-UI routing's fields; no launch sets them.
  bool webUIShell() const { return false; }
  bool webUIDataDirectoryDefaulted() const { return false; }
  std::optional<std::string> webUIHostApp() const { return std::nullopt; }
  bool webUIHandedOff() const { return false; }
  bool webUIRefusedDataDirectory() const { return false; }

  // The instance value when present and not empty.
  std::optional<std::string> instance(std::string_view key) const;
  bool instanceFlag(std::string_view key) const;
  // Switches are on unless turned off; the cached switch file is asked after VELTO_SWITCHES.
  bool switchOn(std::string_view name) const;
  // Experiments are off unless VELTO_SWITCHES turns them on.
  bool experimentOn(std::string_view name) const;
  bool traced(std::string_view area) const;
  std::optional<std::string> testValue(std::string_view key) const;
  bool testFlag(std::string_view key) const;
  std::map<std::string, std::string> honouredTest() const;
  std::set<std::string> honouredAreas() const;
  // Read from "switches-cache.json" at the first call, kept for the process.
  const std::map<std::string, bool>& cachedSwitches() const;

  std::vector<std::string> engineSwitches() const;
  velto::Value snapshot() const;

  // Where "switches-cache.json" lies: the data folder, or the installed app data folder.
  std::string switchCacheFolder() const;

 private:
  std::map<std::string, bool> readCachedSwitches() const;

  std::optional<std::string> dataDirectory_;
  std::string configDirectory_;
  bool background_ = false;
  std::optional<int> remoteDebuggingPort_;
  bool prewarm_ = false;
  std::optional<std::string> feedbackURL_;
  std::map<std::string, std::string> instanceValues_;
  std::map<std::string, bool> switches_;
  std::set<std::string> requestedAreas_;
  std::map<std::string, std::string> requestedTest_;
  SignatureTest signedForDistribution_;
  Environment childEnvironment_;

  mutable std::mutex lock_;
  mutable std::optional<bool> testInstance_;
  mutable std::optional<std::map<std::string, bool>> cachedSwitches_;
};
