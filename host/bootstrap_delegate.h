// The application's first delegate, from AppKit's finishLaunching until the real delegate
// exists: it keeps the links other apps open during start-up, with the app that sent each, so
// they can be handed to the application delegate once it is made.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime/object.h"

class VeltoBootstrapDelegate : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  VeltoBootstrapDelegate();

  // application:openURLs:
  void openURLs(const std::vector<std::string>& urls);
  const std::vector<std::string>& urls() const { return urls_; }

 private:
  std::vector<std::string> urls_;
};
