// A bundle: a folder "X" holding "Contents/MacOS/<program>", "Contents/Resources" and the
// information property list "Contents/Info.plist". The main bundle is the one the running program
// sits in; a program outside a bundle answers no identifier and its own folder for resources.
#pragma once

#include <string>
#include <string_view>

#include "base/value.h"

namespace foundation {

class Bundle {
 public:
  // Found from the running executable; programs in "Contents/MacOS" and "Contents/Helpers" both
  // belong to the bundle around them.
  static Bundle& main();
  // Makes main() answer the bundle at `path` (a folder with "Contents"); empty goes back to the
  // running executable's.
  static void setMainBundlePathForTesting(const std::string& path);

  // The bundle at `path`: reads "Contents/Info.plist" when it is there.
  explicit Bundle(std::string path);

  const std::string& bundlePath() const { return bundlePath_; }
  const std::string& resourcePath() const { return resourcePath_; }
  const std::string& executablePath() const { return executablePath_; }
  // CFBundleIdentifier; empty when there is none.
  std::string bundleIdentifier() const;
  // CFBundleShortVersionString; empty when there is none.
  std::string shortVersionString() const;
  // The information property list as a dictionary (empty when missing or unreadable).
  const velto::Value& infoDictionary() const { return info_; }
  // One key of it; null when absent.
  const velto::Value& objectForInfoDictionaryKey(std::string_view key) const;

  // Reads the XML property list subset we write: dict, key, string, integer, real, true, false,
  // array (data and date come as text). Answers null when the text isn't such a list.
  static velto::Value parsePropertyList(std::string_view xml);

 private:
  Bundle() = default;
  static Bundle forExecutable(const std::string& executable);
  void readInfo();

  std::string bundlePath_;
  std::string resourcePath_;
  std::string executablePath_;
  velto::Value info_ = velto::Value::object();
};

}  // namespace foundation
