// Keeps an isolated instance's settings inside its own data folder: before anything reads a
// setting, the standard user defaults are pointed at "Preferences/<bundle id>" there, so test
// and scratch instances never touch the installed browser's settings.
#pragma once

#include <optional>
#include <string>

class VeltoIsolation {
 public:
  // Builds the launch configuration (its first use) and, for an isolated instance, points the
  // standard defaults at the data folder's suite. Runs once, before anything else of the program.
  static void load();
  // The suite path of an isolated instance; none for an installed one.
  static std::optional<std::string> suitePath();
};
