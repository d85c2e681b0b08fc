/*
 * Reads Dia's windows, profiles and tabs over Apple Events. readOnce builds object specifiers for
 * every window, every profile of every window and every tab of those. It then sends one get-data
 * event per property, ten in all, and zips the parallel, nested replies by index into DiaScript
 * structs. If the replies disagree in shape, as when a tab opens between requests, that read is
 * given up and windows tries again, up to three attempts. Send failures and reply error numbers
 * become ImportError values through DiaAutomation::error.
 */
#include "import/dia/dia_apple_events.h"

#include <cmath>
#include <cstring>

namespace velto_import {

using appleevents::code;
using appleevents::Descriptor;
using appleevents::FourCharCode;

namespace {

constexpr FourCharCode kWindow = code("cwin"), kProfile = code("DiaP"), kTab = code("DiaT");
constexpr FourCharCode kId = code("ID  "), kName = code("pnam"), kIndex = code("pidx"), kURL = code("URL "),
                       kPinned = code("DiPi"), kFocused = code("DiFo");

// A null descriptor and the type code "msng" both mean a missing value, which the helpers below
// turn into none or false.
bool missing(const Descriptor& d) {
  return d.type == code("null") || (d.type == code("type") && d.typeCodeValue() == code("msng"));
}
std::optional<std::string> asText(const Descriptor& d) { return missing(d) ? std::nullopt : d.stringValue(); }
std::optional<int64_t> asInteger(const Descriptor& d) {
  if (missing(d)) return std::nullopt;
  // Only values that read as 32-bit integers count; anything else gives none.
  auto v = d.int32Value();
  return v ? std::optional<int64_t>(*v) : std::nullopt;
}
bool asFlag(const Descriptor& d) { return !missing(d) && d.booleanValue().value_or(false); }

using Level1 = std::vector<Descriptor>;               // per window
using Level2 = std::vector<std::vector<Descriptor>>;  // per window, per profile
using Level3 = std::vector<std::vector<std::vector<Descriptor>>>;

// Splits a reply about every profile into one list per window; nested2 goes one level further, to
// one list per profile.
Level2 nested(const Level1& reply) {
  Level2 out;
  for (const auto& w : reply) out.push_back(DiaAppleEvents::list(&w));
  return out;
}
Level3 nested2(const Level1& reply) {
  Level3 out;
  for (const auto& w : reply) {
    std::vector<std::vector<Descriptor>> profiles;
    for (const auto& p : DiaAppleEvents::list(&w)) profiles.push_back(DiaAppleEvents::list(&p));
    out.push_back(std::move(profiles));
  }
  return out;
}

}  // namespace

// Maps permission errors to locked, a missing or lost process to notRunning and everything else to
// unreadable; the timeout is truncated to whole seconds, so 12.7 prints as 12.
ImportError DiaAutomation::error(int number, double timeout) {
  switch (number) {
    case appleevents::kNotPermitted:
    case appleevents::kWouldRequireConsent: return ImportError::locked("macOS didn't allow Velto to read Dia's tabs");
    case appleevents::kProcessNotFound:
    case appleevents::kConnectionInvalid: return ImportError::notRunning("Dia isn't running");
    case appleevents::kTimedOut:
      return ImportError::unreadable("Dia didn't answer within " + std::to_string(static_cast<int64_t>(std::trunc(timeout))) +
                                     " seconds");
    default: return ImportError::unreadable("Dia couldn't list its tabs (error " + std::to_string(number) + ")");
  }
}

DiaAppleEvents::DiaAppleEvents(std::string bundleIdentifier, double timeout)
    : target_{std::move(bundleIdentifier), std::nullopt}, timeout_(timeout) {}
DiaAppleEvents::DiaAppleEvents(long processIdentifier, double timeout)
    : target_{std::nullopt, processIdentifier}, timeout_(timeout) {}

// Builds an object specifier record; when coercion fails the plain record is used instead.
Descriptor DiaAppleEvents::Spec::make(FourCharCode want, FourCharCode form, Descriptor seld, Descriptor from) {
  Descriptor record = Descriptor::record({});
  record.set(code("want"), Descriptor::typeCode(want));
  record.set(code("form"), Descriptor::enumerated(form));
  record.set(code("seld"), std::move(seld));
  record.set(code("from"), std::move(from));
  return record.coercedToObjectSpecifier().value_or(record);
}
// The "all " ordinal's four bytes become the descriptor data, selecting every element of class
// `cls` inside `of`.
Descriptor DiaAppleEvents::Spec::every(FourCharCode cls, Descriptor of) {
  Descriptor all;
  all.type = code("abso");
  FourCharCode ordinal = code("all ");
  all.data.resize(4);
  std::memcpy(all.data.data(), &ordinal, 4);
  return make(cls, code("indx"), std::move(all), std::move(of));
}
Descriptor DiaAppleEvents::Spec::property(FourCharCode c, Descriptor of) {
  return make(code("prop"), code("prop"), Descriptor::typeCode(c), std::move(of));
}

// A list reply gives its items, and a missing value or absent field gives nothing. Any other
// single value is treated as a one-item list, so one window that comes back unwrapped still
// counts.
std::vector<Descriptor> DiaAppleEvents::list(const Descriptor* reply) {
  if (!reply) return {};
  if (reply->type == code("list")) return reply->items;
  if (missing(*reply)) return {};
  return {*reply};
}

// One synchronous get-data event for one property. A failed send or a nonzero "errn" in the reply
// throws, and the direct-object field "----" holds the result.
std::vector<Descriptor> DiaAppleEvents::get(FourCharCode property, const Descriptor& of) {
  appleevents::AppleEvent event{code("core"), code("getd"), target_, Descriptor::record({})};
  event.parameters.set(code("----"), Spec::property(property, of));
  auto sent = appleevents::send(event, std::chrono::duration<double>(timeout_));
  if (auto* failure = std::get_if<int>(&sent)) throw DiaAutomation::error(*failure, timeout_);
  const Descriptor& reply = std::get<Descriptor>(sent);
  if (const Descriptor* number = reply.field(code("errn"))) {
    if (int32_t n = number->int32Value().value_or(0); n != 0) throw DiaAutomation::error(n, timeout_);
  }
  return list(reply.field(code("----")));
}

std::optional<std::vector<DiaScript::Window>> DiaAppleEvents::readOnce() {
  const Descriptor W = Spec::every(kWindow, Descriptor::null());
  const Descriptor P = Spec::every(kProfile, W);
  const Descriptor T = Spec::every(kTab, P);
  Level1 windowIds = get(kId, W), windowNames = get(kName, W), windowIndexes = get(kIndex, W);
  Level2 profileNames = nested(get(kName, P)), profileIndexes = nested(get(kIndex, P));
  Level3 tabIds = nested2(get(kId, T)), titles = nested2(get(kName, T)), urls = nested2(get(kURL, T)),
         pinned = nested2(get(kPinned, T)), focused = nested2(get(kFocused, T));

  // Every reply must list the same number of windows, each window the same number of profiles, and
  // each profile the same number of tabs; otherwise the replies came from different states of Dia.
  const size_t n = windowIds.size();
  for (size_t size : {windowNames.size(), windowIndexes.size(), profileNames.size(), profileIndexes.size(), tabIds.size(),
                      titles.size(), urls.size(), pinned.size(), focused.size()}) {
    if (size != n) return std::nullopt;
  }
  std::vector<DiaScript::Window> out;
  for (size_t i = 0; i < n; ++i) {
    const size_t m = profileNames[i].size();
    for (size_t size : {profileIndexes[i].size(), tabIds[i].size(), titles[i].size(), urls[i].size(), pinned[i].size(),
                        focused[i].size()}) {
      if (size != m) return std::nullopt;
    }
    // A missing window or profile index falls back to its 1-based position; the URL stays optional
    // and missing flags read as false.
    DiaScript::Window w{asText(windowIds[i]).value_or(""), asText(windowNames[i]).value_or(""),
                        asInteger(windowIndexes[i]).value_or(static_cast<int64_t>(i + 1)), {}};
    for (size_t j = 0; j < m; ++j) {
      const size_t k = tabIds[i][j].size();
      for (size_t size : {titles[i][j].size(), urls[i][j].size(), pinned[i][j].size(), focused[i][j].size()}) {
        if (size != k) return std::nullopt;
      }
      DiaScript::Profile p{asText(profileNames[i][j]).value_or(""),
                           asInteger(profileIndexes[i][j]).value_or(static_cast<int64_t>(j + 1)), {}};
      for (size_t t = 0; t < k; ++t) {
        p.tabs.push_back({asText(tabIds[i][j][t]).value_or(""), asText(titles[i][j][t]).value_or(""),
                          asText(urls[i][j][t]), asFlag(pinned[i][j][t]), asFlag(focused[i][j][t])});
      }
      w.profiles.push_back(std::move(p));
    }
    out.push_back(std::move(w));
  }
  return out;
}

// Three reads that each find inconsistent replies end in an error asking the user to try again;
// errors thrown by get are not retried.
std::vector<DiaScript::Window> DiaAppleEvents::windows() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto read = readOnce()) return std::move(*read);
  }
  throw ImportError::unreadable("Dia's tabs kept changing while they were read. Try again.");
}

}  // namespace velto_import
