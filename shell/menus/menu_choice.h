// What the user picked in one context menu the UI asked for, and the test hooks through which a
// test instance answers native menus from files: what would be shown is written as JSON to a file
// in the data folder, and the answer (1 MiB at most, like the other answer files) is read from
// that name with ".pick" appended, then deleted.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/runtime/object.h"
#include "shell/declared_records.h"

class MenuChoice : public runtime::Object {
 public:
  MenuChoice();
  std::optional<std::string> chosen;

  static std::optional<std::string> testFile(const std::string& flag, const std::string& name);
  static std::optional<std::string> testAnswer(const velto::Value& dumping, const std::string& file);
  static std::optional<std::string> testPick(const std::vector<shell::MenuItem>& items, const std::string& file);
  static std::set<std::string> enabledIds(const std::vector<shell::MenuItem>& items);
  static bool anyKeepOpen(const std::vector<shell::MenuItem>& items);
};
