// The process-wide registry of field glows by id: the state of every glow id (a
// `FieldGlowModel`) whether or not a view shows it yet, and a weak reference to the target that
// shows each id. A target that attaches to an id jumps to that id's state; commands for an id
// without a target change only the state. "VeltoFieldGlow" sends the UI's commands here.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/field_glow_model.h"
#include "platform/modules/module.h"

namespace effects {

// What shows a glow: animates the moves of a command (with the state after it), or shows a
// state at once.
class FieldGlowTarget {
 public:
  virtual ~FieldGlowTarget() = default;
  virtual void run(const std::vector<FieldGlowMove>& moves, const FieldGlowModel& model) = 0;
  virtual void settle(const FieldGlowModel& model) = 0;
};

class FieldGlowHub {
 public:
  static FieldGlowHub& shared();

  void attach(const std::string& id, const std::shared_ptr<FieldGlowTarget>& target);
  void detach(const std::string& id, const FieldGlowTarget* target);
  std::optional<FieldGlowModel> model(const std::string& id) const;
  std::vector<std::string> liveIds() const;

  void show(const std::string& id, FieldGlowTimings timings);
  void progress(const std::string& id, double to, bool still);
  void pulse(const std::string& id, std::optional<FieldGlowPulse> pulse);
  void finish(const std::string& id, bool still);
  void reset(const std::string& id);
  void finished(const std::string& id, int64_t generation);

 private:
  std::shared_ptr<FieldGlowTarget> targetOf(const std::string& id);
  void send(const std::string& id, const std::vector<FieldGlowMove>& moves, const FieldGlowModel& model);
  std::map<std::string, FieldGlowModel> models_;
  std::map<std::string, std::weak_ptr<FieldGlowTarget>> targets_;
};

// "VeltoFieldGlow": show, progress, pulse, finish and reset, each moved to the main queue, and
// the view `FieldGlow` (defined in field_glow_view.cpp).
class FieldGlowModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
  // The pulse of the UI's arguments: a finite period above 0 (milliseconds) and a low within
  // 0 … 1; anything else is none, which stops a running pulse.
  static std::optional<FieldGlowPulse> pulseOf(double periodMs, double low);
};

}  // namespace effects
