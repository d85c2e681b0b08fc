// The native side's reader of what the UI saved: `VeltoSavedDocument` reads a versioned JSON
// document of the data folder, and `VeltoSavedSession` validates "session.json" and hands out its
// windows, tabs, groups, splits, settings and launch tab, so launch code can act on the last
// session before the UI runs. The UI writes these documents; nothing here ever writes them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

class VeltoSavedDocument {
 public:
  // The top-level object of folder/name when its "version" lies in [oldest, newest]; none for an
  // empty folder, a missing or unreadable file, bad JSON or a refused version.
  static std::optional<velto::Value::Object> read(const std::string& name, const std::string& folder, int64_t oldest,
                                                  int64_t newest);
  // A document without "version" counts only when oldest is 0; a version must be a finite,
  // integral number (true/false are not numbers here).
  static std::optional<velto::Value::Object> parse(const std::optional<std::string>& data, int64_t oldest,
                                                   int64_t newest);
};

class VeltoSavedSession;
using SavedSessionRef = std::shared_ptr<const VeltoSavedSession>;

class VeltoSavedSession {
 public:
  // The newest document version read.
  static int64_t version() { return 11; }
  // Reads "session.json" of the folder afresh; none when it is missing or fails a check.
  static SavedSessionRef readFrom(const std::string& folder);
  // The session of a document's bytes; none when they fail a check.
  static SavedSessionRef parse(const std::optional<std::string>& data);
  // The session of this launch: the first call reads, every later call answers that same
  // result (none included), whatever folder it names.
  static SavedSessionRef atLaunch(const std::string& folder);

  explicit VeltoSavedSession(const velto::Value::Object& document);

  int64_t fileVersion() const { return fileVersion_; }
  const std::optional<std::string>& focusedWindowId() const { return focusedWindowId_; }
  const std::optional<std::string>& linkProfile() const { return linkProfile_; }
  // Set together or not at all.
  const std::optional<std::string>& launchTabId() const { return launchTabId_; }
  const std::optional<std::string>& launchTabURL() const { return launchTabURL_; }
  const std::optional<std::string>& launchTabProfile() const { return launchTabProfile_; }
  const std::optional<velto::Value::Object>& launchBackdrop() const { return launchBackdrop_; }
  const velto::Value::Object& settings() const { return settings_; }
  // "profiles" exactly as stored; none when absent (a JSON null stays a null value).
  const std::optional<velto::Value>& profiles() const { return profiles_; }
  const std::vector<velto::Value::Object>& windows() const { return windows_; }
  const std::vector<velto::Value::Object>& tabs() const { return tabs_; }
  const std::vector<velto::Value::Object>& groups() const { return groups_; }
  const std::vector<velto::Value::Object>& splits() const { return splits_; }

  // The first saved window with that id.
  const velto::Value::Object* windowWithId(const std::string& id) const;
  // The pin as stored: "pinned" up to version 5, "pin" from 6; null when absent.
  velto::Value pinOfTab(const velto::Value::Object& tab) const;
  // The tab ids of a split: "tabIds" up to version 6, the slots' "tabId" and "stack" from 7.
  std::vector<std::string> tabIdsOfSplit(const velto::Value::Object& split) const;

 private:
  int64_t fileVersion_ = 0;
  std::optional<std::string> focusedWindowId_, linkProfile_;
  std::optional<std::string> launchTabId_, launchTabURL_, launchTabProfile_;
  std::optional<velto::Value::Object> launchBackdrop_;
  velto::Value::Object settings_;
  std::optional<velto::Value> profiles_;
  std::vector<velto::Value::Object> windows_, tabs_, groups_, splits_;
};
