// Empties the personal profile in the main engine, which is never removed: browsing data, form
// data, saved passwords and never-save sites, addresses, cards, extensions (disabled, not
// removed), site settings and zoom levels, one step after another. Each step reads its data back
// and the completion names the steps that left something behind.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ProfileData {

// Completes once, with the failed steps' names in step order (empty when all succeeded). A step
// whose engine service never answers stops the run.
void deleteDefault(std::function<void(std::vector<std::string> failed)> completion);

}  // namespace ProfileData
