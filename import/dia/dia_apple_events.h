// The running Dia app asked for its windows, profile sections and tabs through get-data Apple
// Events: ten events per attempt, each one property of every element of a class, the nested
// replies matched up by position. When Dia changes between the events the answers disagree in
// shape and the read starts over, three attempts at most.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "import/dia/dia_script.h"
#include "import/import_result.h"
#include "platform/appleevents/apple_events.h"

namespace velto_import {

namespace DiaAutomation {
constexpr const char* bundleIdentifier = "company.thebrowser.dia";
// The user's message for an Apple Event's or process's error number.
ImportError error(int number, double timeout);
}  // namespace DiaAutomation

class DiaAppleEvents : public DiaScriptingSource {
 public:
  DiaAppleEvents(std::string bundleIdentifier, double timeout);
  DiaAppleEvents(long processIdentifier, double timeout);
  // unreadable "Dia's tabs kept changing while they were read. Try again." after three changing
  // attempts; the first failing event's error at once.
  std::vector<DiaScript::Window> windows() override;
  // One attempt; none when the answers disagree in shape.
  std::optional<std::vector<DiaScript::Window>> readOnce();

  struct Spec {
    static appleevents::Descriptor make(appleevents::FourCharCode want, appleevents::FourCharCode form,
                                        appleevents::Descriptor seld, appleevents::Descriptor from);
    static appleevents::Descriptor every(appleevents::FourCharCode cls, appleevents::Descriptor of);
    static appleevents::Descriptor property(appleevents::FourCharCode code, appleevents::Descriptor of);
  };
  // A reply flattened into its items: a list's, a missing value's none, anything else itself.
  static std::vector<appleevents::Descriptor> list(const appleevents::Descriptor* reply);

 private:
  std::vector<appleevents::Descriptor> get(appleevents::FourCharCode property, const appleevents::Descriptor& of);
  appleevents::Target target_;
  double timeout_;
};

}  // namespace velto_import
