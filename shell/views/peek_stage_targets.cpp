/*
 * Registry of peek stages held weakly in join order. add ignores a stage already present, remove
 * drops the given stage along with any expired entry, and stages() prunes expired entries and
 * returns the rest as strong references.
 */
#include "shell/views/peek_stage_targets.h"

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

void PeekStage::add(const std::shared_ptr<PeekStage>& stage) {
  for (auto& w : registry())
    if (w.lock() == stage) return;
  registry().push_back(stage);
}

void PeekStage::remove(const PeekStage* stage) {
  std::erase_if(registry(), [stage](const std::weak_ptr<PeekStage>& w) {
    auto s = w.lock();
    // Expired entries go too, so a removal also tidies the list.
    return !s || s.get() == stage;
  });
}

}  // namespace views
