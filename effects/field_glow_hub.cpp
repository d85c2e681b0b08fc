/*
 * Keeps one glow state per id and a weak link to the target that shows that id. Each command
 * updates or creates the stored model, takes its moves, and passes the moves and the new state to
 * the live target, if there is one. A target that attaches is settled at once to its id's state,
 * or to a default model with standard timings. Detaching drops both the target link and the id's
 * state, but only for the target that holds the id. `finished` passes a finish's generation to the
 * model, which decides what it means.
 */
#include "effects/field_glow_hub.h"

namespace effects {

FieldGlowHub& FieldGlowHub::shared() {
  // Allocated and never deleted, so no destructor runs for the hub at exit.
  static auto* hub = new FieldGlowHub();
  return *hub;
}

void FieldGlowHub::attach(const std::string& id, const std::shared_ptr<FieldGlowTarget>& target) {
  targets_[id] = target;
  auto found = models_.find(id);
  // An id with no state settles the target to a default model, which is not stored.
  target->settle(found != models_.end() ? found->second : FieldGlowModel(FieldGlowTimings::standard()));
}

void FieldGlowHub::detach(const std::string& id, const FieldGlowTarget* target) {
  auto found = targets_.find(id);
  if (found == targets_.end()) return;
  auto current = found->second.lock();
  // An expired link (current is null) still counts as this target's, so the entry is cleared.
  if (current && current.get() != target) return;  // another view took the id since
  targets_.erase(found);
  models_.erase(id);
}

std::optional<FieldGlowModel> FieldGlowHub::model(const std::string& id) const {
  auto found = models_.find(id);
  if (found == models_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> FieldGlowHub::liveIds() const {
  std::vector<std::string> ids;
  for (const auto& entry : models_) ids.push_back(entry.first);
  return ids;
}

std::shared_ptr<FieldGlowTarget> FieldGlowHub::targetOf(const std::string& id) {
  auto found = targets_.find(id);
  if (found == targets_.end()) return nullptr;
  auto target = found->second.lock();
  // A target that has gone away is pruned here, so later commands only change state.
  if (!target) targets_.erase(found);
  return target;
}

void FieldGlowHub::send(const std::string& id, const std::vector<FieldGlowMove>& moves, const FieldGlowModel& model) {
  if (auto target = targetOf(id)) target->run(moves, model);
}

void FieldGlowHub::show(const std::string& id, FieldGlowTimings timings) {
  auto found = models_.find(id);
  // A show on an unknown id starts from a default model; the given timings always replace the
  // stored ones.
  FieldGlowModel model = found != models_.end() ? found->second : FieldGlowModel();
  model.timings = timings;
  auto moves = model.show();
  // Stored before sending, so a call the target makes back into the hub sees the new state.
  models_.insert_or_assign(id, model);
  send(id, moves, model);
}

void FieldGlowHub::progress(const std::string& id, double to, bool still) {
  auto found = models_.find(id);
  if (found == models_.end()) return;
  auto moves = found->second.setProgress(to, still);
  FieldGlowModel model = found->second;
  if (!moves.empty()) send(id, moves, model);
}

void FieldGlowHub::pulse(const std::string& id, std::optional<FieldGlowPulse> pulse) {
  auto found = models_.find(id);
  // A pulse changes nothing outside loading or when equal to the current one; otherwise the target
  // gets no moves, only the state carrying the new pulse.
  if (found == models_.end() || found->second.phase != FieldGlowPhase::loading || found->second.pulse == pulse) return;
  found->second.pulse = pulse;
  FieldGlowModel model = found->second;
  send(id, {}, model);
}

void FieldGlowHub::finish(const std::string& id, bool still) {
  auto found = models_.find(id);
  if (found == models_.end()) return;
  auto moves = found->second.finish(still);
  FieldGlowModel model = found->second;
  if (!moves.empty()) send(id, moves, model);
}

void FieldGlowHub::reset(const std::string& id) {
  auto found = models_.find(id);
  if (found == models_.end()) return;
  // The id's state is removed before the reset moves go out, so the target animates a copy the hub
  // no longer holds.
  FieldGlowModel copy = found->second;
  models_.erase(found);
  auto moves = copy.reset();
  send(id, moves, copy);
}

void FieldGlowHub::finished(const std::string& id, int64_t generation) {
  auto found = models_.find(id);
  if (found == models_.end()) return;
  found->second.finished(generation);
}

}  // namespace effects
