/*
 * Exercises WebKitCertificatePolicy as a plain value against a fixed clock: header parsing, how
 * noted headers create, cover and end HSTS records, eviction at the record limit, seven-day
 * certificate exceptions and the errors they let through, forgetting since a time, merging a list
 * read late, and the saved-list file round trip. Each test builds its own policy and passes
 * explicit times. Only the last test touches the filesystem, under a per-process temporary folder
 * that it removes at both start and end.
 */
#include "webkit/webkit_certificate_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using Header = WebKitCertificatePolicy::Header;
// A fixed instant in seconds since 1970 makes every expiry exact; for example, max-age=100 noted
// here expires at kNow + 100.
constexpr double kNow = 1'800'000'000;

TEST(WebKitCertificatePolicy, HeadersParseOrAreRefused) {
  // The cases show several rules. Directive names are case-insensitive, and quoted values, stray
  // semicolons, whitespace and unknown directives such as preload are accepted. A value above
  // kMaxAge is clamped to 31536000. A header is refused for a duplicate directive, a fractional,
  // negative, empty or non-numeric value, a missing max-age, or a value given to
  // includeSubDomains.
  struct Case {
    std::string header;
    std::optional<Header> expected;
  } cases[] = {
      {"max-age=31536000; includeSubDomains", Header{31536000, true}},
      {"MAX-AGE=600; INCLUDESUBDOMAINS", Header{600, true}},
      {"max-age=\"600\"", Header{600, false}},
      {";;max-age=60;preload;", Header{60, false}},
      {" \tmax-age = 60 ", Header{60, false}},
      {"max-age=99999999999", Header{31536000, false}},
      {"max-age=0", Header{0, false}},
      {"max-age=60; max-age=60", std::nullopt},
      {"max-age=1.5", std::nullopt},
      {"max-age=-1", std::nullopt},
      {"max-age=", std::nullopt},
      {"max-age", std::nullopt},
      {"max-age=\"\"", std::nullopt},
      {"max-age=abc", std::nullopt},
      {"includeSubDomains", std::nullopt},
      {"max-age=60; includeSubDomains=yes", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the header makes a failing case name itself.
  for (const Case& c : cases) EXPECT_EQ(WebKitCertificatePolicy::parse(c.header), c.expected) << c.header;
}

TEST(WebKitCertificatePolicy, HeadersMakeAndEndRecordsThatCoverHostsAndSubdomains) {
  WebKitCertificatePolicy policy;
  EXPECT_FALSE(policy.noteHeader("max-age=-5", "example.test", std::nullopt, kNow));  // a bad max-age is ignored
  EXPECT_TRUE(policy.transportSecurity.empty());
  // "Plain.Test." is keyed as "plain.test", so the next note hits the same record and reports no
  // change.
  EXPECT_TRUE(policy.noteHeader("max-age=100", "Plain.Test.", std::nullopt, kNow));
  EXPECT_FALSE(policy.noteHeader("max-age=100", "plain.test", std::nullopt, kNow));  // same record, same instant
  EXPECT_TRUE(policy.noteHeader("max-age=100; includeSubDomains", "wide.test", std::nullopt, kNow));
  // requiresHTTPS normalises its host too; plain.test covers only itself, while wide.test with
  // includeSubDomains covers hosts at any depth below it.
  EXPECT_TRUE(policy.requiresHTTPS("PLAIN.TEST.", kNow));
  EXPECT_FALSE(policy.requiresHTTPS("a.plain.test", kNow));
  EXPECT_TRUE(policy.requiresHTTPS("a.b.wide.test", kNow));
  // The record's expires is kNow + 100, so reaching that instant exactly no longer counts.
  EXPECT_FALSE(policy.requiresHTTPS("plain.test", kNow + 100));  // expired
  // max-age=0 removes the record and reports a change; repeating it finds nothing left to remove.
  EXPECT_TRUE(policy.noteHeader("max-age=0", "plain.test", std::nullopt, kNow));
  EXPECT_FALSE(policy.noteHeader("max-age=0", "plain.test", std::nullopt, kNow));
  EXPECT_FALSE(policy.requiresHTTPS("plain.test", kNow));

  // A connection only let through an exception can't set HSTS.
  policy.grant("shaky.test", "AA", {"untrusted"}, kNow);
  ASSERT_TRUE(policy.admits("shaky.test", "AA", {"untrusted"}, kNow));
  // The refusal is tied to the fingerprint the exception admitted; "BB" was never bypassed, so the
  // same host records normally.
  EXPECT_FALSE(policy.noteHeader("max-age=100", "shaky.test", "AA", kNow));
  EXPECT_TRUE(policy.noteHeader("max-age=100", "shaky.test", "BB", kNow));
}

TEST(WebKitCertificatePolicy, TheRecordThatExpiresSoonestGivesWay) {
  WebKitCertificatePolicy policy;
  // Fills exactly kMaxRecords with expiries kNow + 1000 up to kNow + 5999, so h0.test expires
  // soonest.
  for (int i = 0; i < 5000; ++i) {
    policy.noteHeader("max-age=" + std::to_string(1000 + i), "h" + std::to_string(i) + ".test", std::nullopt, kNow);
  }
  ASSERT_EQ(policy.transportSecurity.size(), 5000u);
  // The 5001st host evicts h0.test, keeping the count at the limit.
  EXPECT_TRUE(policy.noteHeader("max-age=9000", "new.test", std::nullopt, kNow));
  EXPECT_EQ(policy.transportSecurity.size(), 5000u);
  EXPECT_FALSE(policy.transportSecurity.count("h0.test"));
  EXPECT_TRUE(policy.transportSecurity.count("h1.test"));
}

TEST(WebKitCertificatePolicy, ExceptionsAdmitTheirErrorsForSevenDays) {
  WebKitCertificatePolicy policy;
  policy.grant("site.test", "F1", {"untrusted", "expired"}, kNow);
  policy.grant("site.test", "F2", {"revoked"}, kNow);  // fatal: never excepted
  // An empty error list grants nothing, which leaves only F1's exception.
  policy.grant("site.test", "F3", {}, kNow);
  EXPECT_EQ(policy.exceptions["site.test"].size(), 1u);
  // admits needs at least one error, and every presented error must be among those granted; an
  // ungranted "hostname", an empty list or an unknown fingerprint are all refused.
  EXPECT_TRUE(policy.admits("site.test", "F1", {"untrusted"}, kNow + 10));
  EXPECT_FALSE(policy.admits("site.test", "F1", {"untrusted", "hostname"}, kNow + 10));
  EXPECT_FALSE(policy.admits("site.test", "F1", {}, kNow + 10));
  EXPECT_FALSE(policy.admits("site.test", "F9", {"untrusted"}, kNow + 10));
  // Only errors actually admitted are reported, so "expired", granted but never presented, is
  // absent.
  EXPECT_EQ(policy.bypassedErrors("site.test", std::nullopt), std::vector<std::string>{"untrusted"});
  EXPECT_EQ(policy.bypassedErrors("site.test", std::string("F9")), std::nullopt);
  EXPECT_TRUE(policy.hasException("site.test", kNow + 10));
  // Exactly seven days later the exception has lapsed and goes.
  EXPECT_FALSE(policy.admits("site.test", "F1", {"untrusted"}, kNow + 604800));
  EXPECT_FALSE(policy.exceptions.count("site.test"));
}

TEST(WebKitCertificatePolicy, ForgettingSinceATimeAndAdoptingALateList) {
  WebKitCertificatePolicy policy;
  policy.grant("old.test", "F", {"untrusted"}, kNow - 100);
  policy.admits("old.test", "F", {"untrusted"}, kNow - 100);
  policy.grant("new.test", "F", {"untrusted"}, kNow);
  policy.admits("new.test", "F", {"untrusted"}, kNow);
  policy.noteHeader("max-age=1000", "seen-old.test", std::nullopt, kNow - 100);
  policy.noteHeader("max-age=1000", "seen-new.test", std::nullopt, kNow);
  // Everything granted, admitted or noted at or after kNow goes; items from kNow - 100 stay.
  policy.forget(kNow);
  EXPECT_TRUE(policy.exceptions.count("old.test"));
  EXPECT_FALSE(policy.exceptions.count("new.test"));
  EXPECT_FALSE(policy.bypassed.count("new.test"));
  EXPECT_TRUE(policy.transportSecurity.count("seen-old.test"));
  EXPECT_FALSE(policy.transportSecurity.count("seen-new.test"));

  WebKitCertificatePolicy waiting;
  // Set as policy() does after an unreadable file, so headers noted meanwhile are tracked as
  // superseding the saved list.
  waiting.awaitingSavedList = true;
  waiting.noteHeader("max-age=0", "dropped.test", std::nullopt, kNow);
  waiting.noteHeader("max-age=50", "memory.test", std::nullopt, kNow);
  WebKitCertificatePolicy::Records saved{{"dropped.test", {kNow + 500, false, kNow - 10}},
                                         {"memory.test", {kNow + 900, true, kNow - 10}},
                                         {"kept.test", {kNow + 500, false, std::nullopt}}};
  // dropped.test, removed in memory, stays gone; memory.test keeps its newer in-memory expiry over
  // the saved kNow + 900; kept.test, untouched in memory, comes from the list.
  waiting.adoptSaved(saved, kNow, std::nullopt);
  EXPECT_FALSE(waiting.awaitingSavedList);
  EXPECT_FALSE(waiting.transportSecurity.count("dropped.test"));
  EXPECT_EQ(waiting.transportSecurity["memory.test"].expires, kNow + 50);
  EXPECT_TRUE(waiting.transportSecurity.count("kept.test"));
}

TEST(WebKitCertificatePolicy, SavedListsRoundTripAndMissingFilesAreFine) {
  namespace fs = std::filesystem;
  // A per-process name keeps concurrent runs apart; removing first clears leftovers.
  fs::path folder = fs::temp_directory_path() / ("velto-hsts-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  // The "deep" folder doesn't exist yet, so write must create it.
  std::string file = (folder / "deep" / "p.json").string();
  EXPECT_EQ(WebKitCertificatePolicy::SavedList::write(std::nullopt, file), std::nullopt);  // nothing to remove
  // A fractional expiry and an absent observed check that both survive the round trip.
  WebKitCertificatePolicy::Records records{{"a.test", {kNow + 1.5, true, kNow}}, {"b.test", {kNow + 2, false, std::nullopt}}};
  ASSERT_EQ(WebKitCertificatePolicy::SavedList::write(records, file), std::nullopt);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(WebKitCertificatePolicy::SavedList::read(text), records);
  // A non-numeric expires skips just that record, giving empty Records rather than none.
  EXPECT_EQ(WebKitCertificatePolicy::SavedList::read(R"({"x.test":{"expires":"soon","subdomains":true}})"),
            WebKitCertificatePolicy::Records{});
  // An array isn't a JSON object, so read gives none.
  EXPECT_EQ(WebKitCertificatePolicy::SavedList::read("[1]"), std::nullopt);
  EXPECT_EQ(WebKitCertificatePolicy::SavedList::write(std::nullopt, file), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  // A folder that can't be made yields the message.
  std::ofstream(folder / "blocker") << "x";
  auto error = WebKitCertificatePolicy::SavedList::write(records, (folder / "blocker" / "p.json").string());
  ASSERT_TRUE(error);
  // rfind at position 0 returning 0 means the message starts with the prefix.
  EXPECT_EQ(error->rfind("couldn't save the HSTS list: ", 0), 0u);
  fs::remove_all(folder);
}

}  // namespace
