// User defaults: settings by key, kept per suite in a JSON file. Changes are visible at once to
// every object on the same file in the process and reach the file a moment later (writes are
// coalesced); synchronize() or flushAll() writes at once. An isolated instance points the
// standard defaults at a suite inside its data folder before anything reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace foundation {

// Posted on the default notification centre after a value set in this process changed, on the
// setting thread, with the suite's `notificationObject()` and {"key": the key}.
inline constexpr const char* kUserDefaultsDidChangeNotification = "NSUserDefaultsDidChangeNotification";

class UserDefaults {
 public:
  // How long a change waits before it is written, so a burst of changes costs one write.
  static constexpr Clock::Duration kWriteDelay = std::chrono::seconds(1);

  // The standard suite: the file set by setStandardSuitePath, else "<bundle id>.json" (or the
  // process name when there is no bundle identifier) in defaultsFolder().
  static UserDefaults& standardUserDefaults();
  static UserDefaults& standard() { return standardUserDefaults(); }
  // Points the standard defaults at the suite at `path` (".json" is added unless it ends so).
  static void setStandardSuitePath(const std::string& path);
  // "$XDG_CONFIG_HOME/velto-defaults", or "~/.config/velto-defaults".
  static std::string defaultsFolder();
  // Writes every suite with unwritten changes; a fast exit calls this first.
  static void flushAll();
  // The serial queue the coalesced writes run on ("velto.user-defaults").
  static dispatch::Queue writeQueue();

  // A suite by name ("<name>.json" in defaultsFolder()) or, when `suite` holds a "/", by path.
  // An empty name is the standard suite's file.
  explicit UserDefaults(const std::string& suite);
  // What change notifications of this suite carry as their object.
  const void* notificationObject() const;
  // The file that holds this suite.
  std::string filePath() const;

  // The value, then the registered default, then null.
  velto::Value objectForKey(std::string_view key) const;
  // A string; a number comes as its text. None for anything else.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // true for true, a non-zero number, or the text "YES", "true" or "1" (any case).
  bool boolForKey(std::string_view key) const;
  int64_t integerForKey(std::string_view key) const;  // numbers, Booleans and number texts; else 0
  double doubleForKey(std::string_view key) const;    // the same; else 0
  std::optional<velto::Value::Object> dictionaryForKey(std::string_view key) const;
  std::optional<velto::Value::Array> arrayForKey(std::string_view key) const;

  // Setting null removes the key.
  void setObject(velto::Value value, const std::string& key);
  void setBool(bool value, const std::string& key);
  void setInteger(int64_t value, const std::string& key);
  void setDouble(double value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  // Values answered for keys the suite doesn't hold; never written to the file.
  void registerDefaults(const velto::Value::Object& defaults);
  // The suite's own values over the registered defaults.
  velto::Value::Object dictionaryRepresentation() const;

  // Writes unwritten changes (merged over changes another process made to the file meanwhile)
  // and reads what others wrote; false when the file can't be written.
  bool synchronize();

  struct Store;

 private:
  UserDefaults() = default;
  std::shared_ptr<Store> store() const;
  std::shared_ptr<Store> store_;
  bool standard_ = false;
};

}  // namespace foundation
