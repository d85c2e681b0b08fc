/*
 * Keeps peek stages weakly in registration order. stages() first prunes expired entries, then
 * returns strong references; add appends without checking for duplicates.
 */
#include "shell/views/neighbours/peek_stages.h"

namespace views {
namespace {
std::vector<std::weak_ptr<PeekStage>>& registry() {
  static auto* list = new std::vector<std::weak_ptr<PeekStage>>();
  return *list;
}
}  // namespace

std::vector<std::shared_ptr<PeekStage>> PeekStage::stages() {
  std::vector<std::shared_ptr<PeekStage>> out;
  std::erase_if(registry(), [](const std::weak_ptr<PeekStage>& w) { return w.expired(); });
  for (auto& w : registry())
    if (auto s = w.lock()) out.push_back(s);
  return out;
}

void PeekStage::add(const std::shared_ptr<PeekStage>& stage) { registry().push_back(stage); }

}  // namespace views
