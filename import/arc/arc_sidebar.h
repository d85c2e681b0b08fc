// Arc's sidebar, "StorableSidebar.json": each Arc space with its colours, emoji, theme and
// profile, its pinned tree (folders, split views, live folders) and its open tabs; each profile's
// favourites; and which sidebar item first holds each tab address, for Arc's icon cache. Lenient
// below the top level: an ill-typed value drops only what needed it. Every walk is bounded (depth
// 64, each item once per space, themes copied under a budget).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/value.h"
#include "import/records.h"

namespace velto_import {

struct ArcSidebar {
  std::vector<SpaceSuggestion> spaces;
  std::map<std::string, std::vector<ImportedTab>> favorites;  // by Arc profile directory
  std::map<std::string, std::string> iconItems;               // tab address to sidebar item id
  bool operator==(const ArcSidebar&) const = default;

  // unreadable "StorableSidebar.json is not an Arc sidebar" when the bytes aren't JSON or lack
  // the sidebar's containers; nothing else throws.
  static ArcSidebar parse(std::span<const uint8_t> bytes);

  // The index of the sidebar's items.
  struct Items {
    std::map<std::string, const Value*> byId;
    std::map<std::string, std::vector<std::string>> byParent;
    explicit Items(const std::vector<const Value*>& objects);
    std::vector<std::string> listed(const std::string& id) const;
    std::vector<std::string> children(const std::string& id) const;
  };

  static const Value* mainContainer(const Value::Array& containers);
  static std::optional<ImportedTab> tab(const Value& item, bool pinned);
  static std::optional<std::string> customTitle(const Value& item);
  static std::vector<BookmarkNode> tree(const std::string& id, const Items& items, std::set<std::string>& seen, int depth);
  static std::vector<ImportedTab> flatTabs(const std::string& id, const Items& items, std::set<std::string>& seen,
                                           bool pinned, bool splits, int depth);
  static std::optional<std::string> liveFolderRole(const Value* list);
  static std::map<std::string, std::vector<std::string>> containerIDs(const Value& space);
  static std::vector<std::pair<const Value*, const Value*>> pairs(const Value* value);
  static std::optional<std::string> profileDirectory(const Value* profile);
  static std::optional<Value> bounded(const Value* theme);
  static std::optional<std::string> midTone(const Value& theme);
  static std::optional<std::vector<std::string>> gradient(const Value& theme);
  static std::optional<std::string> firstColor(const Value& value, int depth);
  static std::optional<std::string> color(const Value& value);
  static std::optional<std::string> emoji(const Value* iconType);
  static std::optional<std::string> json(const std::optional<Value>& theme);
};

}  // namespace velto_import
