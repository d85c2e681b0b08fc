/*
 * Checks the list in two ways. It must have eighty rows with distinct class names, where the first
 * seventy-two carry distinct "Velto"-prefixed module names at pinned positions and the last eight
 * always have a maker. The provider must also register exactly the rows with makers, then the
 * self-registered rows, and each made module must answer to its row's name.
 */
#include "host/module_list.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/modules/module.h"

namespace {

TEST(ModuleList, EightyDistinctModulesInTheirOrder) {
  auto rows = ModuleListProvider::rows();
  ASSERT_EQ(rows.size(), 80u);
  std::set<std::string> classes, names;
  // Only the first 72 rows are the system's own; rfind from position 0 returns 0 exactly when the
  // name starts with "Velto".
  for (size_t i = 0; i < 72; ++i) {
    EXPECT_EQ(rows[i].moduleName.rfind("Velto", 0), 0u) << rows[i].moduleName;
    EXPECT_TRUE(names.insert(rows[i].moduleName).second) << rows[i].moduleName;
  }
  for (const auto& row : rows) EXPECT_TRUE(classes.insert(row.className).second) << row.className;
  const std::pair<size_t, const char*> pinned[] = {{0, "VeltoEngine"},   {17, "VeltoSwipe"},  {28, "VeltoShell"},
                                                   {51, "VeltoApp"},     {56, "VeltoDev"},    {71, "VeltoSharedFolders"}};
  for (const auto& [index, name] : pinned) EXPECT_EQ(rows[index].moduleName, name) << index;
  for (size_t i = 72; i < 80; ++i) EXPECT_TRUE(rows[i].make) << rows[i].className;
}

TEST(ModuleList, RegistersTheModulesThatExistInTableOrder) {
  ModuleListProvider provider;
  std::vector<std::string> expected;
  for (const auto& row : ModuleListProvider::rows())
    if (row.make) expected.push_back(row.className);
  // The classic modules (the diagnostics', the pixel grid) register themselves, after the list.
  for (const auto& row : ModuleListProvider::selfRegisteredRows()) expected.push_back(row.className);
  // The self-registered rows must close the expected list, so the equality check below also pins
  // them after every table row.
  ASSERT_EQ(std::vector<std::string>(expected.end() - 3, expected.end()),
            (std::vector<std::string>{"VeltoFreezeWatchModule", "VeltoFieldTimingModule", "VeltoPixelGridModule"}));
  std::vector<std::string> registered;
  for (const auto& cls : provider.getModuleClasses()) registered.push_back(cls.className);
  EXPECT_EQ(registered, expected);
  // A row with a maker makes a module answering to the row's name.
  auto everyRow = ModuleListProvider::rows();
  for (auto& row : ModuleListProvider::selfRegisteredRows()) everyRow.push_back(row);
  for (const auto& row : everyRow) {
    // A row without a maker can't be built, and a row with an empty name lets its module name
    // itself, so neither has a name to compare.
    if (!row.make || row.moduleName.empty()) continue;
    EXPECT_EQ(row.make()->definition().moduleName(), row.moduleName);
  }
  EXPECT_EQ(provider.getAppDelegateSubscribers().size(), 1u);
  EXPECT_TRUE(provider.getAppCodeSignEntitlements().values.empty());
}

}  // namespace
