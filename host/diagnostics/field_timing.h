// Field timing: while the UI has it on, timestamped marks [key, kind, wall-clock ms rounded to
// 0.1] are kept in a list of at most 512 (the oldest goes first) for the UI to drain, together
// with the time and kind of the last key press (1) or left mouse press or release (2). Marks come
// from any thread through the exported C functions; "VCFieldTiming" is the UI's module for it.
// The transaction stand-in offers no commit handlers, so a mark at commit is taken at once. Every
// switch on or off is told to the engine page views, which pass it to their pages.
#pragma once

#include <memory>
#include <string>

#include "base/value.h"
#include "platform/appkit/event.h"
#include "platform/modules/module.h"

extern "C" {
bool VeltoFieldTimingEnabled(void);
double VeltoFieldNow(void);
double VeltoFieldEventTime(const appkit::NSEvent* event);
void VeltoFieldMark(const char* key, const char* kind, double time);
void VeltoFieldMarkNow(const char* key, const char* kind);
void VeltoFieldMarkAtCommit(const char* key, const char* kind);
}

namespace velto_field_timing {

// Turns marks and the input monitor on or off (off drops the marks collected so far).
void SetEnabled(bool enabled);
// A copy of the marks, emptying the list.
velto::Value Drain();
// [last input time rounded to 0.1 ms, its kind].
velto::Value LastInput();

}  // namespace velto_field_timing

class VeltoFieldTimingModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
