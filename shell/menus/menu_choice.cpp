/*
 * Holds the user's pick from one context menu and the file-based answers a test instance gives
 * instead of a person. The constructor gives each instance a runtime class whose "choose:" method
 * stores the sender item's string represented object in `chosen`. In tests, testFile names a file
 * in the data directory, testAnswer writes the menu there and reads the matching ".pick" answer,
 * and testPick accepts that answer only if it names an enabled leaf row.
 */
#include "shell/menus/menu_choice.h"

#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "host/launch_config.h"
#include "platform/appkit/menu_item.h"
#include "platform/modules/convert.h"

MenuChoice::MenuChoice()
    : Object([] () -> runtime::Class& {
        runtime::Class& c = runtime::Class::named("VeltoMenuChoice", &runtime::Object::rootClass());
        // The class is registered by name once per process, so later instances find "choose:"
        // already present and skip adding it again.
        if (c.ownMethod("choose:")) return c;
        c.method(runtime::Selector<void(const runtime::Id&)>{"choose:"}, [](runtime::Object& o, const runtime::Id& sender) {
          auto& choice = static_cast<MenuChoice&>(o);
          // Cleared first, so a sender without a string represented object leaves no pick from an
          // earlier choice.
          choice.chosen.reset();
          if (auto item = std::dynamic_pointer_cast<appkit::NSMenuItem>(sender)) {
            if (const std::string* s = std::any_cast<std::string>(&item->representedObject)) choice.chosen = *s;
          }
        });
        return c;
      }()) {}

std::optional<std::string> MenuChoice::testFile(const std::string& flag, const std::string& name) {
  const auto& config = VeltoLaunchConfig::shared();
  // Both the test flag and a known data directory are needed; without either there is no file to
  // talk through.
  if (!config.testFlag(flag) || !config.dataDirectory()) return std::nullopt;
  return (std::filesystem::path(*config.dataDirectory()) / name).string();
}

std::optional<std::string> MenuChoice::testAnswer(const velto::Value& dumping, const std::string& file) {
  // Only objects and arrays are dumped, with sorted keys so the file is the same for the same
  // menu.
  if (dumping.isObject() || dumping.isArray()) velto::files::atomicReplace(file, velto::JSONText(dumping, {.sortedKeys = true, .pretty = true}) + "\n");
  std::string answerFile = file + ".pick";
  auto read = velto::files::readBounded(answerFile, 1 << 20);
  // Removed whatever the read gave, so a stale answer can't answer the next menu.
  std::remove(answerFile.c_str());
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  return velto::strings::trim(read.contents, " \t\r\n");
}

std::optional<std::string> MenuChoice::testPick(const std::vector<shell::MenuItem>& items, const std::string& file) {
  velto::Value::Array rows;
  for (const auto& item : items) rows.push_back(modules::Convert<shell::MenuItem>::to(item));
  auto answer = testAnswer(velto::Value(rows), file);
  if (!answer || !enabledIds(items).count(*answer)) return std::nullopt;
  return answer;
}

// A disabled submenu hides all its children, and a submenu's own id is never collected, only its
// leaves.
std::set<std::string> MenuChoice::enabledIds(const std::vector<shell::MenuItem>& items) {
  std::set<std::string> ids;
  for (const auto& item : items) {
    if (!item.enabled || item.separator) continue;
    if (item.children) {
      auto inner = enabledIds(*item.children);
      ids.insert(inner.begin(), inner.end());
    } else {
      ids.insert(item.id);
    }
  }
  return ids;
}

// Disabled rows count too, since `enabled` is never checked here.
bool MenuChoice::anyKeepOpen(const std::vector<shell::MenuItem>& items) {
  for (const auto& item : items) {
    if (item.keepOpen) return true;
    if (item.children && anyKeepOpen(*item.children)) return true;
  }
  return false;
}
