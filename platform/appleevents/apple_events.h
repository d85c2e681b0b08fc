// Our stand-in for the system's Apple Events, which Linux has no counterpart of: descriptors
// (type codes, texts, numbers, lists, records and object specifiers), events sent to another
// application by bundle identifier or process id and answered within a time-out, the automation
// permission query, and that application's being installed, running, launched hidden and quit.
// No other application answers here unless a test plays one (appleevents::testing): otherwise
// sending answers "process not found" (-600) and no application is installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace appleevents {

using FourCharCode = uint32_t;
// The four characters read as big-endian bytes.
constexpr FourCharCode code(const char (&c)[5]) {
  return (FourCharCode(uint8_t(c[0])) << 24) | (FourCharCode(uint8_t(c[1])) << 16) | (FourCharCode(uint8_t(c[2])) << 8) |
         FourCharCode(uint8_t(c[3]));
}

// The system's published error numbers the callers tell apart.
constexpr int kProcessNotFound = -600, kConnectionInvalid = -609, kTimedOut = -1712, kNotPermitted = -1743,
              kWouldRequireConsent = -1744;

struct Descriptor {
  FourCharCode type = code("null");
  std::vector<uint8_t> data;                                  // scalars
  std::vector<Descriptor> items;                              // "list"
  std::vector<std::pair<FourCharCode, Descriptor>> fields;    // records and object specifiers

  static Descriptor null() { return {}; }
  static Descriptor typeCode(FourCharCode c);
  static Descriptor enumerated(FourCharCode c);
  static Descriptor text(const std::string& s);
  static Descriptor integer(int32_t v);
  static Descriptor boolean(bool v);
  static Descriptor list(std::vector<Descriptor> items);
  static Descriptor record(std::vector<std::pair<FourCharCode, Descriptor>> fields);

  const Descriptor* field(FourCharCode keyword) const;
  void set(FourCharCode keyword, Descriptor value);
  // A record coerced to an object specifier ("obj "); none for anything else.
  std::optional<Descriptor> coercedToObjectSpecifier() const;
  // The value coerced: a text (from "utf8" or "TEXT"), a 32-bit integer ("long"), a truth value
  // ("bool", or a non-zero integer); none when it has no such value.
  std::optional<std::string> stringValue() const;
  std::optional<int32_t> int32Value() const;
  std::optional<bool> booleanValue() const;
  std::optional<FourCharCode> typeCodeValue() const;
  bool operator==(const Descriptor&) const = default;
};

// Who an event goes to.
struct Target {
  std::optional<std::string> bundleIdentifier;
  std::optional<long> processIdentifier;
};

struct AppleEvent {
  FourCharCode eventClass = 0, eventID = 0;
  Target target;
  Descriptor parameters = Descriptor::record({});
};

// The reply's parameters, or the error number of a send that failed.
using SendResult = std::variant<Descriptor, int>;
SendResult send(const AppleEvent& event, std::chrono::duration<double> timeout);
// 0 when this app may send the event to the target, else the error number.
int determinePermissionToAutomateTarget(const Target& target, FourCharCode eventClass, FourCharCode eventID, bool ask);

// Another application, as the workspace sees it.
struct RunningApplication {
  long processIdentifier = 0;
  std::optional<std::chrono::system_clock::time_point> launchDate;
  bool terminated = false;
  bool active = false;  // frontmost
};
bool isInstalled(const std::string& bundleIdentifier);
std::optional<RunningApplication> running(const std::string& bundleIdentifier);
std::optional<RunningApplication> runningProcess(long processIdentifier);
// Opens the app hidden and without activating it; the completion gets the running app or none.
void openHidden(const std::string& bundleIdentifier, std::function<void(std::optional<RunningApplication>)> completion);
// Asks the process to quit; false when there is none.
bool terminate(long processIdentifier);

namespace testing {
// A scripted application: answers the events sent to it (a reply's parameters or an error
// number), grants automation with `permission` (0) or refuses with an error number, and is
// started by openHidden through `launch` (which answers the started app or none).
struct Application {
  std::string bundleIdentifier;
  std::function<SendResult(const AppleEvent&)> answer;
  int permission = 0;
  std::function<std::optional<RunningApplication>()> launch;
  std::optional<RunningApplication> runningNow;
  std::vector<long> terminated;  // the processes asked to quit, in order
};
void install(Application app);
// The installed app, to change its state or read what happened to it; null when none.
Application* installed(const std::string& bundleIdentifier);
void reset();
}  // namespace testing

}  // namespace appleevents
