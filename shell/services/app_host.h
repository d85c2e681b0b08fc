// What the app module asks of the host layer, which sits above the shell: the interface scale, the
// launch configuration's snapshot and flags, and the launch facts. host/module_list.cpp fills
// these in; until then the scale is 1 and fixed, the snapshot and the launch facts are empty, and
// the instance is neither isolated nor flagged.
#pragma once

#include <functional>
#include <string>

#include "base/value.h"

namespace services {

struct AppHost {
  std::function<double()> interfaceScale;
  // Sets the scale (rounded and clamped by the host) and answers it as it now stands.
  std::function<double(double)> setInterfaceScale;
  std::function<velto::Value()> launchConfig;
  std::function<bool()> isolated;
  std::function<bool(const std::string& key)> instanceFlag;
  std::function<velto::Value::Object()> launchMarks;
  std::function<velto::Value::Object()> launchUsage;
  std::function<velto::Value()> launchedHidden;
  std::function<velto::Value()> launchSource;

  static void install(AppHost host);
  static AppHost current();
};

}  // namespace services
